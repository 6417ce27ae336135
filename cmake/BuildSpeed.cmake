# Build-time settings: CI builds everything from a cold start on two cores, where compiling
# dominates. Each setting here keeps what the build checks (warnings, sanitizers, file:line in call
# stacks) and only cuts work the build does not need.

# Debug information in the sanitized configurations: line tables only. Call stacks and sanitizer
# reports still name file:line (they read nothing else); objects and links are several times
# smaller. GLS_FULL_DEBUG_INFO=ON keeps full information for a debugger session.
option(GLS_FULL_DEBUG_INFO "Full debug information in the sanitized configurations" OFF)
if(GLS_SANITIZE AND NOT GLS_FULL_DEBUG_INFO)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_compile_options(-gline-tables-only)
  else()
    add_compile_options(-g1)
  endif()
endif()

# lld links the large sanitized test binaries in a fraction of the default linker's time.
include(CheckLinkerFlag)
check_linker_flag(CXX "-fuse-ld=lld" GLS_HAVE_LLD)
if(GLS_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# Unity builds, per target and opt-in (GLS_UNITY=OFF builds every file alone). A target that opts
# in names its merged files in cmake/unity/<target>.txt, one path from the tree root a line; the
# listed files are compiled in batches of eight, in list order, which parses each shared header and
# emits each inline function once per batch instead of once per file. A file that is not listed
# (one added since the list was written) compiles alone, so a new file can never meet another's
# file-local names; add it to the list once its own file-local names are unique in the target
# (docs/ARCHITECTURE.md, "Unity builds"). Files with their own compile options always compile alone.
option(GLS_UNITY "Merge the files listed in cmake/unity/<target>.txt into batches" ON)
function(gls_unity target)
  set(list ${CMAKE_SOURCE_DIR}/cmake/unity/${target}.txt)
  if(NOT GLS_UNITY OR NOT EXISTS ${list})
    return()
  endif()
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list})
  file(STRINGS ${list} listed REGEX "^[^#]")
  get_target_property(sources ${target} SOURCES)
  set(alone)
  foreach(source IN LISTS sources)
    file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${source})
    if(NOT relative IN_LIST listed)
      list(APPEND alone ${source})
    endif()
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH UNITY_BUILD_BATCH_SIZE 8)
  if(alone)
    set_source_files_properties(${alone} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
endfunction()

# ThreadSanitizer builds at -O1 rather than the configuration's -O2: the race checks instrument
# every access the optimizer leaves (at -O1, if anything, more of them), the threaded suites run
# about as fast, and the second copy of every library CI compiles for them costs less.
if(GLS_SANITIZE STREQUAL "thread")
  add_compile_options(-O1)
endif()
