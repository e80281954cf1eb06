#ifndef VELKOR_WIN32_JNI_MD_H
#define VELKOR_WIN32_JNI_MD_H

// The machine-dependent part of the JNI for the Windows cross-build: the JDK on the build
// machine brings only its own platform's. A Windows VM calls its natives with the stdcall
// convention on x86 (x86_64 has one convention, and the keyword is ignored there), and
// finds them in the DLL's export table.
#define JNIEXPORT __declspec(dllexport)
#define JNIIMPORT __declspec(dllimport)
#define JNICALL __stdcall

// The sizes the JNI fixes: 32-bit int, 64-bit long, 8-bit signed byte.
typedef int jint;
typedef long long jlong;
typedef signed char jbyte;

#endif
