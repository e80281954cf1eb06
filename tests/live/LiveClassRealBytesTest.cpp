// Classes compiled by javac (--release 8) through the class-load hook as the VM layer
// delivers them: under dynamic CPU recording with dotted names the application's classes
// come back readable with every method calling the agent's hooks, and the main class with
// its start and end calls; the agent's own class, which declares the hook members itself,
// and a class with a lambda, which the library cannot read, come back as they were.

#include "LiveClassFixture.h"

#include "records/ClassData.h"
#include "records/MethodDesc.h"

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace liveclasstest;

namespace {

std::vector<char> classBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<char> appClass(const char* name) {
    return classBytes(std::string(LIVE_CLASSES_DIR) + "/lc/" + name + ".class");
}

std::vector<char> agentClass() {
    return classBytes(std::string(LIVE_AGENT_CLASSES_DIR) + "/com/velkor/agent/Agent.class");
}

using Lines = std::vector<std::string>;

// Each method's name and descriptor with whether its code calls the target.
std::vector<std::pair<std::string, bool>> methodsCalling(const Lines& members, const std::string& target) {
    std::vector<std::pair<std::string, bool>> methods;
    for (const std::string& line : members) {
        if (line.rfind("method ", 0) == 0) {
            methods.emplace_back(line.substr(7, line.find(' ', 7) - 7), false);
        } else if (!methods.empty() && line.find("invokestatic " + target) != std::string::npos) {
            methods.back().second = true;
        }
    }
    return methods;
}

const std::string ENTER = "com/velkor/agent/Agent.__velkor_enterMethod:(SSS)V";
const std::string INIT = "com/velkor/agent/Agent.initFromMainClass:(Ljava/lang/String;)V";
const std::string WAIT = "com/velkor/agent/Agent.waitForDisconnect:()V";

class LiveClassRealBytes : public LiveClassFixture {
protected:
    void SetUp() override {
        LiveClassFixture::SetUp();
        _classPart->setVerboseInstrumentation(true);
        load("java.lang.Object", 0x10);
        ASSERT_EQ(_session.getVMType(), 2);
    }

    // The class as the VM would define it, which must read back without error.
    Lines definedMembers(const Hooked& hooked) {
        std::vector<char> defined = hooked.defined;
        classfiletest::ClassFilePtr classFile = classfiletest::readClass(defined);
        EXPECT_FALSE(classFile->isError());
        return hookclasstest::symbolicMembers(hooked.defined);
    }
};

TEST_F(LiveClassRealBytes, UnderDynamicCpuEveryApplicationMethodCallsTheAgentAndTheMainClassIsChanged) {
    setInstrumentation(SessionConfig::INSTRUMENTATION_DYNAMIC);
    Hooked worker = hook(appClass("Worker"));
    ASSERT_TRUE(worker.changed);
    EXPECT_EQ(worker.messages, "Velkor> INSTR: lc/Worker\n");
    EXPECT_EQ(methodsCalling(definedMembers(worker), ENTER),
              (std::vector<std::pair<std::string, bool>>{
                  {"<init>(I)V", true}, {"run()V", true}, {"step(I)I", true}, {"total()I", true}}));

    Hooked app = hook(appClass("App"));
    ASSERT_TRUE(app.changed);
    EXPECT_EQ(app.messages, "Velkor> INSTR: lc/App\nVelkor> MAIN: lc/App\n");
    Lines members = definedMembers(app);
    EXPECT_EQ(methodsCalling(members, ENTER),
              (std::vector<std::pair<std::string, bool>>{
                  {"<init>()V", true}, {"main([Ljava/lang/String;)V", true}, {"<clinit>()V", false}}));
    EXPECT_EQ(methodsCalling(members, INIT).back(), (std::pair<std::string, bool>{"<clinit>()V", true}));
    EXPECT_TRUE(methodsCalling(members, WAIT)[1].second);
    EXPECT_STREQ(_classPart->getMainClassName(), "lc/App");

    // The method ids in the hooks are records the class part lists.
    bool found = false;
    for (int i = 0; i < methodCount(); i++) {
        MethodDesc* method = _classPart->getMethodList()->get(i);
        found = found || (std::string(method->getClassData()->getClassName(false)) == "lc.Worker" &&
                          std::string(method->getMethodName()) == "step");
    }
    EXPECT_TRUE(found);
}

TEST_F(LiveClassRealBytes, TheAgentsOwnClassAndAClassWithALambdaComeBackAsTheyWere) {
    setInstrumentation(SessionConfig::INSTRUMENTATION_DYNAMIC);
    int classes = classCount();
    int methods = methodCount();
    for (const std::vector<char>& bytes : {agentClass(), appClass("Lambdas")}) {
        ASSERT_FALSE(bytes.empty());
        Hooked hooked = hook(bytes);
        EXPECT_FALSE(hooked.changed);
        EXPECT_EQ(hooked.defined, bytes);
    }
    EXPECT_EQ(classCount(), classes);
    EXPECT_EQ(methodCount(), methods);
}

TEST_F(LiveClassRealBytes, BeforeTheSettingsArriveOnlyTheMainClassIsChanged) {
    EXPECT_FALSE(hook(appClass("Worker")).changed);
    EXPECT_FALSE(hook(agentClass()).changed);
    Hooked app = hook(appClass("App"));
    ASSERT_TRUE(app.changed);
    EXPECT_EQ(app.messages, "Velkor> MAIN: lc/App\n");
    Lines members = definedMembers(app);
    EXPECT_EQ(methodsCalling(members, ENTER),
              (std::vector<std::pair<std::string, bool>>{
                  {"<init>()V", false}, {"main([Ljava/lang/String;)V", false}, {"<clinit>()V", false}}));
    EXPECT_TRUE(methodsCalling(members, INIT).back().second);
    EXPECT_TRUE(methodsCalling(members, WAIT)[1].second);
}

}  // namespace
