# The split form of the agent library, from the same sources as libvelkor.so, in split/
# of the build directory:
#   libvelkor.so               the agent core: everything but the natives of the agent's
#                              Java classes; it shows only the entry functions, the one
#                              start-up entry of Agent_OnLoad and the snapshot loader's
#                              native (cmake/split/core.map).
#   libvelkor_jni_bundle.so    what the VM loads: JVM_OnLoad, Agent_OnLoad and the natives,
#                              which reach the core by the entry functions' names; it
#                              finds the core beside itself.
#   velkor.jar                 beside them, where Agent_OnLoad looks for the agent's classes.
# The sanitizer builds leave it out: their runtimes would have to be preloaded into the
# VM for two more libraries, and the single library is the one they check.
if(VELKOR_SANITIZE OR VELKOR_TSAN)
  return()
endif()

set(VELKOR_SPLIT_DIR ${CMAKE_BINARY_DIR}/split)
set(VELKOR_SPLIT_MAPS ${CMAKE_CURRENT_LIST_DIR}/split)

add_library(velkor_split_core SHARED src/c/agent/jni/jni_LoadPerformer.cpp)
target_link_libraries(velkor_split_core PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,velkor_core>")
target_link_options(velkor_split_core PRIVATE -Wl,--no-undefined
                    -Wl,--version-script=${VELKOR_SPLIT_MAPS}/core.map)
# The core answers to the name the bundle records, with no directory: "libvelkor.so".
set_target_properties(velkor_split_core PROPERTIES
  OUTPUT_NAME velkor
  LIBRARY_OUTPUT_DIRECTORY ${VELKOR_SPLIT_DIR}
  LINK_DEPENDS ${VELKOR_SPLIT_MAPS}/core.map)

# The natives use two small helpers that the core keeps to itself (the assertion's report
# and the release of the class-file library's blocks, a plain free): the bundle has
# private copies instead of widening what the core shows.
set(VELKOR_BUNDLE_SOURCES ${VELKOR_JNI_SOURCES})
list(FILTER VELKOR_BUNDLE_SOURCES EXCLUDE REGEX "/jni_LoadPerformer\\.cpp$")
add_library(velkor_jni_bundle SHARED ${VELKOR_BUNDLE_SOURCES}
  src/c/agent/shared/base/VelkorAssert.cpp
  src/c/agent/bytekilnc/support/Bytekiln_bk.cpp)
target_include_directories(velkor_jni_bundle PRIVATE
  $<TARGET_PROPERTY:velkor_core,INTERFACE_INCLUDE_DIRECTORIES>)
# The bundle takes no blocks, it only gives the core's back: a per-thread cache of released
# blocks there would park them on every thread that loads a class, reused by nothing.
target_compile_definitions(velkor_jni_bundle PRIVATE BYTEKILN_BLOCK_CACHE=0)
target_link_libraries(velkor_jni_bundle PRIVATE velkor_split_core velkor_jni_headers)
target_link_options(velkor_jni_bundle PRIVATE -Wl,--no-undefined -Wl,--enable-new-dtags
                    -Wl,--version-script=${VELKOR_SPLIT_MAPS}/bundle.map)
# RUNPATH $ORIGIN alone: the core is found beside the bundle wherever the two are put.
set_target_properties(velkor_jni_bundle PROPERTIES
  LIBRARY_OUTPUT_DIRECTORY ${VELKOR_SPLIT_DIR}
  BUILD_WITH_INSTALL_RPATH ON
  INSTALL_RPATH "$ORIGIN"
  LINK_DEPENDS ${VELKOR_SPLIT_MAPS}/bundle.map)

add_custom_command(
  OUTPUT ${VELKOR_SPLIT_DIR}/velkor.jar
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/velkor.jar ${VELKOR_SPLIT_DIR}/velkor.jar
  DEPENDS velkor_jar ${CMAKE_BINARY_DIR}/velkor.jar
  COMMENT "Putting velkor.jar beside the split form"
  VERBATIM)
add_custom_target(velkor_split ALL DEPENDS ${VELKOR_SPLIT_DIR}/velkor.jar velkor_split_core velkor_jni_bundle)
