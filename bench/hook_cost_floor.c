/* The floor of a recorded call pair for bench/hook_cost.sh: the natives of hookbench.Floor.
 * Each one is a JNI transition and one reading of the clock that the agent's hooks read
 * (the time of day, in microseconds), kept where the compiler cannot drop it. */

#include <jni.h>
#include <sys/time.h>

static volatile long long g_lastReading;

static void readClock(void) {
    struct timeval now;
    gettimeofday(&now, 0);
    g_lastReading = (long long)now.tv_sec * 1000000 + now.tv_usec;
}

JNIEXPORT void JNICALL Java_hookbench_Floor_enter(JNIEnv* env, jclass floor, jint methodId, jshort line) {
    (void)env;
    (void)floor;
    (void)methodId;
    (void)line;
    readClock();
}

JNIEXPORT void JNICALL Java_hookbench_Floor_exit(JNIEnv* env, jclass floor, jint methodId) {
    (void)env;
    (void)floor;
    (void)methodId;
    readClock();
}
