# The manual pages Quenby(1) and qor(1) and qor's bash completion, made and
# installed on Linux (a Windows build can't run its programs here, and its
# users have no man).
#
# Each page's text is docs/man/<program>.1.in; its usage block is what the
# built program prints, put in at build time, so the page and the program
# can't say different things. The same file is the script that does it
# (cmake -P, below), so all of this lives in one place.

# --- Script mode: one page from its source and the program's own words ---
# -DQOR_PROGRAM=<built program> -DQOR_USAGE_ARGS=<args printing the usage>
# -DQOR_USAGE_STREAM=stdout|stderr -DQOR_USAGE_EXIT=<its exit code>
# -DQOR_PAGE_IN=<source> -DQOR_PAGE=<page out> -DQOR_GZIP=<gzip>
# plus any @NAME@ of the source as -DNAME=...
if(CMAKE_SCRIPT_MODE_FILE)
  # A sanitized build's programs are run for their words alone: the leak
  # check's report at exit is the tests' business, not the page's.
  set(ENV{ASAN_OPTIONS} "$ENV{ASAN_OPTIONS}:detect_leaks=0")
  execute_process(COMMAND ${QOR_PROGRAM} ${QOR_USAGE_ARGS}
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE code)
  if(QOR_USAGE_STREAM STREQUAL "stderr")
    set(usage "${err}")
    set(other "${out}")
  else()
    set(usage "${out}")
    set(other "${err}")
  endif()
  # Anything else said (a sanitizer's report, a changed exit) would end up
  # in the page or means the usage isn't where it was: stop the build.
  if(NOT code STREQUAL QOR_USAGE_EXIT OR NOT other STREQUAL "" OR usage STREQUAL "")
    message(FATAL_ERROR "${QOR_PROGRAM} ${QOR_USAGE_ARGS} exited ${code} (expected ${QOR_USAGE_EXIT}) "
      "with on ${QOR_USAGE_STREAM}:\n${usage}\nand on the other stream:\n${other}")
  endif()
  execute_process(COMMAND ${QOR_PROGRAM} --version OUTPUT_VARIABLE VERSION RESULT_VARIABLE code
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT code STREQUAL "0" OR VERSION STREQUAL "")
    message(FATAL_ERROR "${QOR_PROGRAM} --version exited ${code}")
  endif()

  # The usage as a no-fill block that man shows character for character:
  # groff would otherwise turn - ' ` into typographic dashes and quotes
  # (nobody could paste them), read \ as an escape and a leading . as a
  # request. An empty line is \& so no formatter calls it a blank line.
  string(REGEX REPLACE "\n$" "" usage "${usage}")
  string(REPLACE "\\" "\\e" usage "${usage}")
  string(REPLACE "-" "\\-" usage "${usage}")
  string(REPLACE "'" "\\(aq" usage "${usage}")
  string(REPLACE "`" "\\(ga" usage "${usage}")
  string(REPLACE "^" "\\(ha" usage "${usage}")
  string(REPLACE "~" "\\(ti" usage "${usage}")
  string(REPLACE "\n" "\n\\&" usage "${usage}")
  set(USAGE ".RS 4\n.nf\n\\&${usage}\n.fi\n.RE")
  configure_file(${QOR_PAGE_IN} ${QOR_PAGE} @ONLY)
  # -n leaves out the name and time, so the same page packs to the same bytes.
  execute_process(COMMAND ${QOR_GZIP} -9n -c ${QOR_PAGE} OUTPUT_FILE ${QOR_PAGE}.gz RESULT_VARIABLE code)
  if(NOT code STREQUAL "0")
    file(REMOVE ${QOR_PAGE}.gz)
    message(FATAL_ERROR "${QOR_GZIP} couldn't pack ${QOR_PAGE}")
  endif()
  return()
endif()

# --- Build mode: included at the end of the top-level CMakeLists.txt ---
if(WIN32 OR QOR_FUZZ)
  return()
endif()
include(GNUInstallDirs)

set(QOR_DOCS_SCRIPT ${CMAKE_CURRENT_LIST_FILE})
# Where Quenby's page says the licences are: where they are installed.
if(NOT DEFINED QOR_DOC_DIR)
  set(QOR_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/quenby)
endif()
if(IS_ABSOLUTE "${QOR_DOC_DIR}")
  set(QOR_DOC_FULL_DIR ${QOR_DOC_DIR})
else()
  set(QOR_DOC_FULL_DIR ${CMAKE_INSTALL_PREFIX}/${QOR_DOC_DIR})
endif()
set(QOR_MAN_DIR ${CMAKE_BINARY_DIR}/man)
find_program(QOR_GZIP gzip REQUIRED)

# qor prints its usage for --help; Quenby for any word it doesn't know, on
# the standard error and exiting 2 as for every refused command line.
set(QOR_MAN_qor_ARGS --help)
set(QOR_MAN_qor_STREAM stdout)
set(QOR_MAN_qor_EXIT 0)
set(QOR_MAN_Quenby_ARGS --help)
set(QOR_MAN_Quenby_STREAM stderr)
set(QOR_MAN_Quenby_EXIT 2)

# A cross build can't run its programs to ask them their usage: no pages.
set(QOR_MAN_PAGES "")
foreach(program qor Quenby)
  if(NOT TARGET ${program} OR CMAKE_CROSSCOMPILING)
    continue()
  endif()
  set(source ${CMAKE_SOURCE_DIR}/docs/man/${program}.1.in)
  set(page ${QOR_MAN_DIR}/${program}.1)
  add_custom_command(OUTPUT ${page} ${page}.gz
    COMMAND ${CMAKE_COMMAND}
      -DQOR_PROGRAM=$<TARGET_FILE:${program}>
      -DQOR_USAGE_ARGS=${QOR_MAN_${program}_ARGS}
      -DQOR_USAGE_STREAM=${QOR_MAN_${program}_STREAM}
      -DQOR_USAGE_EXIT=${QOR_MAN_${program}_EXIT}
      -DQOR_PAGE_IN=${source} -DQOR_PAGE=${page} -DQOR_GZIP=${QOR_GZIP}
      -DDOCDIR=${QOR_DOC_FULL_DIR}
      -P ${QOR_DOCS_SCRIPT}
    DEPENDS ${program} ${source} ${QOR_DOCS_SCRIPT}
    COMMENT "Writing the manual page ${program}(1)"
    VERBATIM)
  list(APPEND QOR_MAN_PAGES ${page}.gz)
endforeach()
if(QOR_MAN_PAGES)
  add_custom_target(qor_man_pages ALL DEPENDS ${QOR_MAN_PAGES})
  install(FILES ${QOR_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT app)
elseif(CMAKE_CROSSCOMPILING)
  message(STATUS "Manual pages left out: a cross build can't run qor and Quenby for their usage")
endif()

# bash-completion loads a command's completion on first use from its
# completions folder. Its own pkg-config variable names that folder, but
# only one under our prefix is ours to install into (a /usr one isn't
# writable by a user's install to ~/.local); otherwise the usual place
# under the data folder.
if(TARGET qor)
  set(QOR_COMPLETIONS_DIR ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_get_variable(QOR_BASH_COMPLETIONS_DIR bash-completion completionsdir)
    if(QOR_BASH_COMPLETIONS_DIR)
      file(RELATIVE_PATH under ${CMAKE_INSTALL_PREFIX} ${QOR_BASH_COMPLETIONS_DIR})
      if(NOT under MATCHES "^\\.\\./" AND NOT IS_ABSOLUTE "${under}" AND NOT under STREQUAL "")
        set(QOR_COMPLETIONS_DIR ${under})
      endif()
    endif()
  endif()
  install(FILES ${CMAKE_SOURCE_DIR}/tools/qor/completion/qor.bash DESTINATION ${QOR_COMPLETIONS_DIR}
    RENAME qor COMPONENT app)
endif()

# Tests: the pages read by man with every warning on, and the completion
# driven the way bash drives it, against real qor sessions.
if(QOR_TESTS AND NOT CMAKE_CROSSCOMPILING)
  foreach(program qor Quenby)
    if(TARGET ${program})
      add_test(NAME docs_man_page_${program}
        COMMAND bash ${CMAKE_SOURCE_DIR}/tests/docs/man_page_test.sh ${QOR_MAN_DIR}/${program}.1.gz
          $<TARGET_FILE:${program}> ${QOR_MAN_${program}_STREAM} ${QOR_MAN_${program}_ARGS})
      set_tests_properties(docs_man_page_${program} PROPERTIES TIMEOUT 60)
    endif()
  endforeach()
  if(TARGET qor)
    add_test(NAME docs_qor_completion
      COMMAND bash ${CMAKE_SOURCE_DIR}/tests/docs/qor_completion_test.sh
        ${CMAKE_SOURCE_DIR}/tools/qor/completion/qor.bash $<TARGET_FILE:qor>)
    set_tests_properties(docs_qor_completion PROPERTIES TIMEOUT 120
      ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp")
  endif()
endif()
