#ifndef VELKOR_TEST_HANGBOUND_H
#define VELKOR_TEST_HANGBOUND_H

#include <chrono>
#include <cstdlib>
#include <thread>

// The bound of every wait in the tests for something that is sure to come (a reply, the end
// of a loop, a thread that blocks): far above any wait that ends, even under ThreadSanitizer
// on a loaded 2-core machine, so that only a hang reaches it. A test never proves anything
// by how long a wait took; the bound only turns a hang into a failure that names what never
// came. VELKOR_TEST_TIMEOUT_SCALE (a whole number, 1 when unset) multiplies it for slower
// set-ups. Header only: the JVM tests' agent uses it too.
class HangBound {
public:
    static constexpr int BASE_MS = 120000;

    static int ms() {
        const char* scale = std::getenv("VELKOR_TEST_TIMEOUT_SCALE");
        int factor = scale != nullptr ? std::atoi(scale) : 1;
        return BASE_MS * (factor > 0 ? factor : 1);
    }

    // Polls done() until it holds; false when the bound passes first.
    template <typename Done>
    static bool waitUntil(Done done) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms());
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
};

#endif
