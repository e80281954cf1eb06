#ifndef VELKOR_TREEPATH_H
#define VELKOR_TREEPATH_H

class CallStackTree;
class DataReader;
class DataWriter;

namespace TreePath {

// Follows the request's steps (ID method, U2 line) down from node and answers the node
// reached in the view form with extraLevels more levels; the byte 0 when there is no
// node, the path leaves the tree or the request ends early. The steps are read in full
// either way, and are only compared against the tree's nodes, never dereferenced.
void writeNodeAtPath(DataWriter* writer, DataReader* reader, CallStackTree* node, int steps,
                     unsigned int threshold, unsigned int extraLevels);

} // namespace TreePath

#endif
