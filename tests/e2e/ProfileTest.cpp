// The known program profiled live with dynamic instrumentation: the GUI's invocation
// tree, its per-thread trees and its hot spots answer the program's exact invocation
// counts and call paths.

#include "E2eRun.h"
#include "KnownProfile.h"

namespace e2e {
namespace {

TEST(ProfileTest, TheViewsAnswerTheProgramsCallsWhileItWaits) {
    int port = GuiClient::findFreePort();
    AgentRun run("profile", liveOptions(port), {"e2e.CallStructure", "wait"});
    GuiClient client;
    int32_t requestId = 0;
    ASSERT_TRUE(profileUntilWorkIsDone(run, port, client, requestId));

    expectKnownProfile(client, requestId, {"CallStructure.<clinit>"});

    run.process().sendLine("go");
    EXPECT_TRUE(run.printsInOrder({"released"}));
    EXPECT_EQ(GuiClient::End::CLOSED, client.waitForEnd()) << "the VM's end closes the connection";
    EXPECT_EQ(0, run.process().waitForExit()) << run.process().output();
    EXPECT_FALSE(client.failed());
}

}  // namespace
}  // namespace e2e
