# Writes a header with the project version and, in a git checkout, the commit it was built from.
# Run at build time (cmake -P), so that a new commit shows without configuring again. The header
# is rewritten only when its text changes, so an unchanged checkout rebuilds nothing.
#
#   -D SOURCE_DIR=...  the project's source folder
#   -D VERSION=...     the project version
#   -D NAMESPACE=...   the C++ namespace of the constants
#   -D OUTPUT=...      the header to write
foreach(required SOURCE_DIR VERSION NAMESPACE OUTPUT)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "WriteVersionHeader.cmake needs -D ${required}=...")
  endif()
endforeach()

set(commit "")
find_program(GIT_EXECUTABLE git)
if(GIT_EXECUTABLE)
  # Only the project's own checkout counts: a source tarball unpacked inside some other git
  # working tree must not take that tree's commit.
  execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" rev-parse --show-toplevel
                  OUTPUT_VARIABLE top RESULT_VARIABLE topResult ERROR_QUIET
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(topResult EQUAL 0)
    file(REAL_PATH "${top}" top)
    file(REAL_PATH "${SOURCE_DIR}" source)
  endif()
  if(topResult EQUAL 0 AND top STREQUAL source)
    execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" rev-parse --short=7 HEAD
                    OUTPUT_VARIABLE commit RESULT_VARIABLE commitResult ERROR_QUIET
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT commitResult EQUAL 0)
      set(commit "")
    endif()
    if(commit)
      # Uncommitted changes to tracked files: the build is not exactly that commit.
      execute_process(COMMAND "${GIT_EXECUTABLE}" --no-optional-locks -C "${SOURCE_DIR}" status
                              --porcelain --untracked-files=no
                      OUTPUT_VARIABLE changes RESULT_VARIABLE statusResult ERROR_QUIET)
      if(statusResult EQUAL 0 AND NOT changes STREQUAL "")
        string(APPEND commit "-modified")
      endif()
    endif()
  endif()
endif()

if(commit)
  set(text "${VERSION} (commit ${commit})")
else()
  set(text "${VERSION}")
endif()

set(content "// Generated at build time from the project version and the git checkout; do not edit.
#pragma once

namespace ${NAMESPACE} {

inline constexpr char kVersion[] = \"${VERSION}\";
// The commit the program was built from (short hash), empty when built outside a git checkout.
inline constexpr char kCommit[] = \"${commit}\";
// What --version prints after the program's name.
inline constexpr char kVersionText[] = \"${text}\";

}  // namespace ${NAMESPACE}
")

set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL content)
  file(WRITE "${OUTPUT}" "${content}")
endif()
