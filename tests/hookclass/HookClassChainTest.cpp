// A hook class that is also rewritten by the instrumenter in the same class-load hook
// keeps what each rewrite gave it: a net-I/O class chosen as hook class keeps its six
// hook fields and methods when its net-I/O methods are rewritten afterwards, and its
// net-I/O hooks when the hook members are added afterwards; a class whose methods were
// instrumented first gets the hook members untouched, its own methods calling them.

#include "HookClassTestSupport.h"

#include "live/Instrumenter.h"
#include "live/SessionConfig.h"
#include "session/ClassProfilingSession.h"
#include "session/ProfilingSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace classbuilder;
using namespace hookclasstest;

namespace {

const char* const NET_IO_CLASS = "java/net/SocketInputStream";

std::vector<char> netIoClass() {
    ClassBuilder b;
    int code = b.utf8("Code");
    b.header(0x21, b.classRef(NET_IO_CLASS), b.classRef("java/io/InputStream"));
    std::vector<char> returnZero = {3, static_cast<char>(172)};  // iconst_0; ireturn
    b.method(0x0001, b.utf8("read"), b.utf8("([BII)I"), {attribute(code, codeBody(1, 4, returnZero, {}, {}))});
    b.method(0x0001, b.utf8("available"), b.utf8("()I"), {attribute(code, codeBody(1, 1, returnZero, {}, {}))});
    return b.build();
}

// The hook fields and the blocks of the hook methods among the symbolic members.
std::vector<std::string> hookMembers(const std::vector<std::string>& members) {
    std::vector<std::string> hooks;
    bool inHook = false;
    for (const std::string& line : members) {
        if (line.rfind("method ", 0) == 0) {
            inHook = line.rfind("method __velkor_", 0) == 0;
        } else if (line.rfind("field ", 0) == 0) {
            inHook = line.find("Ljava/io/DataOutputStream;") != std::string::npos;
        }
        if (inHook) {
            hooks.push_back(line);
        }
    }
    return hooks;
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class HookClassChain : public ::testing::Test {
protected:
    HookClassChain() : classPart(&session), instrumenter(&classPart, &config) {}

    std::vector<char> withHookMembers(const std::vector<char>& bytes) {
        Result result = changeHookClass(bytes, NET_IO_CLASS);
        EXPECT_TRUE(result.changed);
        return result.bytes;
    }

    using Rewrite = int (*)(Instrumenter& instrumenter, char** out, bytekiln::ClassFile* classFile);

    std::vector<char> rewritten(std::vector<char> bytes, Rewrite rewrite) {
        classfiletest::ClassFilePtr classFile = classfiletest::readClass(bytes);
        EXPECT_FALSE(classFile->isError());
        char* out = nullptr;
        int length = rewrite(instrumenter, &out, classFile.get());
        EXPECT_NE(out, nullptr);
        std::vector<char> result(out, out + length);
        bytekiln::brel(out);
        return result;
    }

    static int netIoHooks(Instrumenter& instrumenter, char** out, bytekiln::ClassFile* classFile) {
        return instrumenter.instrumentClassFileForNetIo(out, NET_IO_CLASS, classFile);
    }
    static int methodHooks(Instrumenter& instrumenter, char** out, bytekiln::ClassFile* classFile) {
        return instrumenter.instrumentClassFile(out, NET_IO_CLASS, false, classFile);
    }

    ProfilingSession session;
    ClassProfilingSession classPart;
    SessionConfig config;
    Instrumenter instrumenter;
};

}  // namespace

TEST_F(HookClassChain, HookMembersSurviveANetIoRewriteAndNetIoHooksSurviveTheHookMembers) {
    std::vector<std::string> hookOnly = symbolicMembers(withHookMembers(netIoClass()));
    std::vector<std::string> netIoOnly = symbolicMembers(rewritten(netIoClass(), netIoHooks));
    // Six fields, six methods with one handler each, 3 x 14 + 2 x 16 + 10 instructions.
    ASSERT_EQ(hookMembers(hookOnly).size(), 6u + 6u + 6u + 84u);
    std::vector<std::string> netIoRead = methodBlock(netIoOnly, "read([BII)I");
    EXPECT_TRUE(contains(netIoRead, "  10 invokestatic java/net/SocketInputStream.__velkor_netIOMethod:(SS)V"));
    // available() is no net-I/O method.
    EXPECT_EQ(methodBlock(netIoOnly, "available()I"), methodBlock(hookOnly, "available()I"));

    std::vector<std::string> hookThenNetIo = symbolicMembers(rewritten(withHookMembers(netIoClass()), netIoHooks));
    std::vector<std::string> netIoThenHook = symbolicMembers(withHookMembers(rewritten(netIoClass(), netIoHooks)));
    for (const std::vector<std::string>* chained : {&hookThenNetIo, &netIoThenHook}) {
        EXPECT_EQ(hookMembers(*chained), hookMembers(hookOnly));
        EXPECT_EQ(methodBlock(*chained, "read([BII)I"), netIoRead);
        EXPECT_EQ(methodBlock(*chained, "available()I"), methodBlock(hookOnly, "available()I"));
    }
}

TEST_F(HookClassChain, AnInstrumentedClassGetsTheHookMembersUntouchedAndItsMethodsCallThem) {
    std::vector<std::string> hookOnly = symbolicMembers(withHookMembers(netIoClass()));
    std::vector<std::string> chained = symbolicMembers(withHookMembers(rewritten(netIoClass(), methodHooks)));
    EXPECT_EQ(hookMembers(chained), hookMembers(hookOnly));
    std::vector<std::string> available = methodBlock(chained, "available()I");
    EXPECT_TRUE(contains(available, "  13 invokestatic java/net/SocketInputStream.__velkor_enterMethod:(SSS)V"));
}
