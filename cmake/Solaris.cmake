# The Solaris variant of the agent, built and tested on this machine: it differs from the
# default build only in base/Platform.cpp (VELKOR_SOLARIS), so its core is the default
# core's objects with that one file compiled again, not a second compile of everything.

add_library(velkor_platform_solaris OBJECT src/c/agent/shared/base/Platform.cpp)
target_compile_definitions(velkor_platform_solaris PRIVATE VELKOR_SOLARIS)
target_include_directories(velkor_platform_solaris PRIVATE src/c/agent/shared)
target_compile_options(velkor_platform_solaris PRIVATE -fno-semantic-interposition)

add_library(velkor_core_solaris STATIC
  $<FILTER:$<TARGET_OBJECTS:velkor_core>,EXCLUDE,/base/Platform\.cpp\.o$>
  $<TARGET_OBJECTS:velkor_platform_solaris>)
target_include_directories(velkor_core_solaris PUBLIC $<TARGET_PROPERTY:velkor_core,INTERFACE_INCLUDE_DIRECTORIES>)
target_link_libraries(velkor_core_solaris PUBLIC $<TARGET_PROPERTY:velkor_core,INTERFACE_LINK_LIBRARIES>)
add_dependencies(velkor_core_solaris velkor_core)

# Not with the test support library, which brings the default core: only the scripted
# stand-in of the VM layer is taken from it.
find_package(GTest REQUIRED)
include(GoogleTest)
add_executable(solaris_tests tests/solaris/SolarisVariantTest.cpp tests/support/ScriptedJvmpi.cpp)
target_include_directories(solaris_tests PRIVATE tests/support tests/live tests/livesession)
target_link_libraries(solaris_tests PRIVATE velkor_core_solaris GTest::gtest GTest::gtest_main)
gtest_discover_tests(solaris_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit TIMEOUT 300)
