cmake_minimum_required(VERSION 3.25)
# Writes OUTPUT, a header that names the commit the program is built from, for --version: where
# SOURCE_DIR is a git checkout of its own, `git describe` of it (with -dirty for changes not yet
# committed); elsewhere, as in a release tarball, nothing. Run at every build, so that the name is
# never stale; the file is rewritten only when its text changes, so nothing is compiled again
# otherwise.
set(commit "")
if(GIT_EXECUTABLE)
  execute_process(
    COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" rev-parse --show-toplevel
    OUTPUT_VARIABLE top
    RESULT_VARIABLE status
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  file(REAL_PATH "${SOURCE_DIR}" source)
  # A tarball unpacked inside some other repository is not that repository's commit.
  if(status EQUAL 0 AND top STREQUAL source)
    execute_process(
      COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" describe --always --dirty --abbrev=12
      OUTPUT_VARIABLE commit
      RESULT_VARIABLE status
      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT status EQUAL 0 OR NOT commit MATCHES "^[0-9A-Za-z._-]+$")
      set(commit "")
    endif()
  endif()
endif()
if(commit)
  set(note " (git ${commit})")
else()
  set(note "")
endif()
file(CONFIGURE OUTPUT "${OUTPUT}" CONTENT "#pragma once

// The commit this build comes from, as --version shows it after the version; empty outside git.
#define DEVICE_SEARCH_COMMIT_NOTE \"@note@\"
" @ONLY)
