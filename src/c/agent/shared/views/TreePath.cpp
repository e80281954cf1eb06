/*
 * Walks down a call tree by the steps of a request and writes the node reached; once a step finds
 * no child, node stays null while the loop reads on, which leaves the reader behind the path.
 */
#include "views/TreePath.h"

#include "calltree/CallStackTree.h"
#include "streams/DataReader.h"
#include "streams/DataWriter.h"

namespace TreePath {

void writeNodeAtPath(DataWriter* writer, DataReader* reader, CallStackTree* node, int steps,
                     unsigned int threshold, unsigned int extraLevels) {
    for (int i = 0; i < steps && !reader->getError(); i++) {
        MethodDesc* method = static_cast<MethodDesc*>(reader->readID(nullptr));
        unsigned short line = static_cast<unsigned short>(reader->readU2(0));
        if (node != nullptr) {
            node = node->getChild(method, line);
        }
    }
    if (node != nullptr && !reader->getError()) {
        node->writeUpdate(writer, threshold, nullptr, 0, extraLevels);
    } else {
        writer->writeByte(0);
    }
}

} // namespace TreePath
