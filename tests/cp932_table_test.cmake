# The making of the code page 932 tables (cmake/cp932-table.cmake), on
# small sources: each case a source, whether the script succeeds, and what
# its output or its error must hold.
# Usage: cmake -DSCRIPT=cp932-table.cmake -DWORK=folder -P cp932_table_test.cmake
cmake_minimum_required(VERSION 3.25)

# A second byte that is a backslash (ソ, 表) stays an escape, not an
# escape character; a hex digit after an escape is a new literal; a
# half-width katakana is one byte, so the letter after it is a letter; the
# lines around the table are not taken.
set(case_trail_bytes [=[#include "a.h"

static const char* const UTF8[] = {
    "ソA\\n",
    "表示%d",
    "ｱA",
};

const char* after();
]=])
set(good_trail_bytes TRUE)
set(want_trail_bytes
    [=[static const char* const CP932[] = {]=]
    [=["\x83\x5c""A\\n",]=]
    [=["\x95\x5c\x8e\xa6%d",]=]
    [=["\xb1""A",]=])
set(not_trail_bytes [=[after]=] [=[a.h]=] [=[UTF8]=])

# A struct's table, its texts split over lines and joined to a macro.
set(case_struct [=[static const Messages UTF8 = {
    "中断" NAME
    "しました。\n",
};
]=])
set(good_struct TRUE)
set(want_struct [=[static const Messages CP932 = {
    "\x92\x86\x92\x66" NAME
    "\x82\xb5\x82\xdc\x82\xb5\x82\xbd\x81\x42\n",
};
]=])
set(not_struct "")

# A character code page 932 has no bytes for fails the build, naming its
# line.
set(case_no_bytes [=[// texts

static const char* const UTF8[] = {
    "ok",
    "絵😀",
};
]=])
set(good_no_bytes FALSE)
set(want_no_bytes [=[case.cpp:5: a text that code page 932 cannot write]=])
set(not_no_bytes "")

set(case_no_table [=[static const char* const TEXTS[] = {
    "x",
};
]=])
set(good_no_table FALSE)
set(want_no_table [=[no line "static const ... UTF8 = {"]=])
set(not_no_table "")

set(failed 0)
foreach(name trail_bytes struct no_bytes no_table)
  set(dir ${WORK}/${name})
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir})
  file(WRITE ${dir}/case.cpp "${case_${name}}")
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE=${dir}/case.cpp
                          -DOUTPUT=${dir}/case.inc -P ${SCRIPT}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(rc EQUAL 0)
    set(good TRUE)
    file(READ ${dir}/case.inc out)
  else()
    set(good FALSE)
    string(REGEX REPLACE "[ \n]+" " " out "${out}")
  endif()
  if(NOT good STREQUAL good_${name})
    message(SEND_ERROR "${name}: succeeded ${good}, wanted ${good_${name}}:\n${out}")
    continue()
  endif()
  foreach(want IN LISTS want_${name})
    string(FIND "${out}" "${want}" at)
    if(at EQUAL -1)
      message(SEND_ERROR "${name}: no \"${want}\" in:\n${out}")
    endif()
  endforeach()
  foreach(unwanted IN LISTS not_${name})
    string(FIND "${out}" "${unwanted}" at)
    if(NOT at EQUAL -1)
      message(SEND_ERROR "${name}: \"${unwanted}\" in:\n${out}")
    endif()
  endforeach()
endforeach()
