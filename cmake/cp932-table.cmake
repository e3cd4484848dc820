cmake_minimum_required(VERSION 3.25)
# Makes the code page 932 copy of a table of UTF-8 texts, so that every
# text is written once. SOURCE holds the table: from the line
# "static const <type> UTF8 = {" (or "UTF8[] = {") to the next "};". The
# table, converted by the build host's iconv, is written to OUTPUT under the
# name CP932, each byte outside ASCII (and each second byte of a double-byte
# character, which may look like ASCII: 0x5C is a backslash) as an escape.
# A text that code page 932 cannot write fails the build, naming the line.
# Usage: cmake -DSOURCE=file.cpp -DOUTPUT=file.inc [-DICONV=iconv]
#              -P cp932-table.cmake
if(NOT ICONV)
  set(ICONV iconv)
endif()
file(READ "${SOURCE}" source)
# A line feed before the first line, which may start the table.
string(PREPEND source "\n")
string(REGEX MATCH "\nstatic const [A-Za-z_]+( const)?\\*?( const)? UTF8(\\[\\])? = {\n"
       head "${source}")
if(NOT head)
  message(FATAL_ERROR "${SOURCE}: no line \"static const ... UTF8 = {\"")
endif()
string(FIND "${source}" "${head}" start)
math(EXPR start "${start} + 1")
string(SUBSTRING "${source}" ${start} -1 rest)
string(FIND "${rest}" "\n};\n" end)
if(end EQUAL -1)
  message(FATAL_ERROR "${SOURCE}: the UTF8 table has no closing \"};\"")
endif()
math(EXPR end "${end} + 4")
string(SUBSTRING "${rest}" 0 ${end} table)
# Its first line names it CP932.
string(FIND "${table}" "\n" head_end)
string(SUBSTRING "${table}" 0 ${head_end} head)
string(SUBSTRING "${table}" ${head_end} -1 body)
string(REPLACE " UTF8" " CP932" head "${head}")
set(table "${head}${body}")

set(utf8 "${OUTPUT}.utf8")
set(cp932 "${OUTPUT}.cp932")
file(WRITE "${utf8}" "${table}")
execute_process(COMMAND "${ICONV}" -f UTF-8 -t CP932 "${utf8}"
                OUTPUT_FILE "${cp932}" ERROR_VARIABLE why RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  # iconv has written the lines before the one it stopped at.
  file(READ "${cp932}" done)
  string(SUBSTRING "${source}" 0 ${start} above)
  string(REGEX MATCHALL "\n" lines "${above}${done}")
  list(LENGTH lines number)
  file(REMOVE "${utf8}" "${cp932}")
  string(STRIP "${why}" why)
  message(FATAL_ERROR
          "${SOURCE}:${number}: a text that code page 932 cannot write "
          "(${why})")
endif()
file(READ "${cp932}" hex HEX)
file(REMOVE "${utf8}" "${cp932}")

# A byte at a time: ASCII as it is, except after a lead byte; any other
# byte as \xHH; a string break before a hex digit that would extend an
# escape.
string(REGEX REPLACE "(..)" "\\1;" bytes "${hex}")
list(REMOVE_ITEM bytes "")
set(out "")
set(trail FALSE)
set(escaped FALSE)
foreach(byte IN LISTS bytes)
  math(EXPR value "0x${byte}")
  if(trail OR value GREATER_EQUAL 128)
    string(APPEND out "\\x${byte}")
    if(trail)
      set(trail FALSE)
    elseif((value GREATER_EQUAL 129 AND value LESS_EQUAL 159) OR
           (value GREATER_EQUAL 224 AND value LESS_EQUAL 252))
      set(trail TRUE)
    endif()
    set(escaped TRUE)
  else()
    string(ASCII ${value} char)
    if(escaped AND char MATCHES "[0-9A-Fa-f]")
      string(APPEND out "\"\"")
    endif()
    string(APPEND out "${char}")
    set(escaped FALSE)
  endif()
endforeach()

get_filename_component(name "${SOURCE}" NAME)
file(WRITE "${OUTPUT}.new"
     "// Made from ${name} by cp932-table.cmake: its texts in code page 932.\n"
     "// NOLINTBEGIN(bugprone-suspicious-missing-comma)\n"
     "${out}"
     "// NOLINTEND(bugprone-suspicious-missing-comma)\n")
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
