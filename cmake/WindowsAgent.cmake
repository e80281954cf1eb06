# The agent as velkor.dll, from the same sources as libvelkor.so. Every native and the VM
# entry is exported twice, plain and with its stdcall decoration (name@bytes), which is
# what a Windows VM looks up; the linker makes the plain alias of each decorated name.
# No expat is built for this platform, so the XML configuration file is left out.

find_package(ZLIB REQUIRED)
find_package(Java 17 REQUIRED COMPONENTS Development)
if(NOT DEFINED ENV{JAVA_HOME} AND EXISTS /usr/lib/jvm/java-17-openjdk-amd64)
  set(VELKOR_JDK_HOME /usr/lib/jvm/java-17-openjdk-amd64)
else()
  get_filename_component(VELKOR_JDK_BIN ${Java_JAVAC_EXECUTABLE} DIRECTORY)
  get_filename_component(VELKOR_JDK_HOME ${VELKOR_JDK_BIN}/.. ABSOLUTE)
endif()

file(GLOB_RECURSE VELKOR_BYTEKILN_SOURCES CONFIGURE_DEPENDS src/c/agent/bytekilnc/*.cpp)
file(GLOB_RECURSE VELKOR_SHARED_SOURCES CONFIGURE_DEPENDS src/c/agent/shared/*.cpp)
file(GLOB VELKOR_JVMPI_SOURCES CONFIGURE_DEPENDS src/c/agent/jvmpi/*.cpp)
file(GLOB VELKOR_JNI_SOURCES CONFIGURE_DEPENDS src/c/agent/jni/*.cpp)

add_library(velkor_core STATIC ${VELKOR_BYTEKILN_SOURCES} ${VELKOR_SHARED_SOURCES} ${VELKOR_JVMPI_SOURCES})
target_include_directories(velkor_core PUBLIC
  src/c/agent/shared
  src/c/agent/bytekilnc
  src/c/agent/jvmpi
  # jni.h and jvmti.h are the same on every platform; jni_md.h is ours.
  src/c/agent/jvmpi/win32
  ${VELKOR_JDK_HOME}/include)
target_compile_definitions(velkor_core PUBLIC
  VELKOR_NO_EXPAT WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0601 __USE_MINGW_ANSI_STDIO=1)
target_link_libraries(velkor_core PUBLIC ZLIB::ZLIB ws2_32 winmm)

add_subdirectory(src/java)

add_library(velkor SHARED ${VELKOR_JNI_SOURCES})
set_target_properties(velkor PROPERTIES PREFIX "" OUTPUT_NAME velkor)
target_link_libraries(velkor PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,velkor_core>" velkor_jni_headers)
target_link_options(velkor PRIVATE -Wl,--add-stdcall-alias -Wl,--no-undefined)

# The 32-bit DLL's export table: every entry plain and decorated (no program runs).
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86")
  enable_testing()
  find_program(VELKOR_OBJDUMP NAMES ${CMAKE_OBJDUMP} i686-w64-mingw32-objdump REQUIRED)
  add_test(NAME velkor_dll_exports
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/windows/exports/check_exports.sh ${VELKOR_OBJDUMP} $<TARGET_FILE:velkor>)
  set_tests_properties(velkor_dll_exports PROPERTIES LABELS windows)
endif()

# The agent puts its jar on the VM's class path from beside the library.
add_dependencies(velkor velkor_jar)
add_custom_command(TARGET velkor POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CMAKE_BINARY_DIR}/velkor.jar $<TARGET_FILE_DIR:velkor>)
