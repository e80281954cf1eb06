#ifndef VELKOR_LIVECLASSPROFILINGSESSION_H
#define VELKOR_LIVECLASSPROFILINGSESSION_H

// The live form of the session's class part: the class records of a running VM.
class LiveClassProfilingSession {
public:
    // The key under which a class record keeps a method: the name followed by the
    // signature, as a new text (new[]; a class record that takes it as a key frees it) in
    // *out. Returns its length.
    static int getMethodNameAndSig(char** out, const char* name, const char* signature);
};

#endif
