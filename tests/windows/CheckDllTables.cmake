# Checks a Windows binary's export and import tables as objdump -p shows
# them: it exports exactly EXPORTS (a comma list, empty for a program) and
# imports from system DLLs only, so it loads on a bare Windows with no
# runtime DLL beside it and never binds a host to its inner symbols.
#   cmake -DOBJDUMP=... -DBINARY=... -DEXPORTS=a,b -P CheckDllTables.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${OBJDUMP} -p ${BINARY} OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "objdump cannot read ${BINARY}")
endif()

# The exported names: the rows of the name pointer table.
set(exported "")
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n([^\n]+\n)+" table "${dump}")
string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" rows "${table}")
foreach(row IN LISTS rows)
  string(REGEX REPLACE "^\\[ *[0-9]+\\] " "" name "${row}")
  list(APPEND exported "${name}")
endforeach()
list(SORT exported)
string(REPLACE "," ";" expected "${EXPORTS}")
list(SORT expected)
if(NOT "${exported}" STREQUAL "${expected}")
  message(FATAL_ERROR "${BINARY} exports [${exported}], not [${expected}]")
endif()

# The DLLs it imports from, each one of Windows' own.
set(system advapi32 comctl32 comdlg32 gdi32 kernel32 msvcrt ole32 oleaut32 shell32 shlwapi user32 uxtheme
           version wininet winmm ws2_32 bcrypt crypt32 imm32 dwmapi)
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
if(NOT imports)
  message(FATAL_ERROR "${BINARY} imports nothing: not what objdump shows for a DLL")
endif()
set(seen "")
foreach(line IN LISTS imports)
  string(REGEX REPLACE "^DLL Name: " "" dll "${line}")
  string(TOLOWER "${dll}" lower)
  string(REGEX REPLACE "\\.dll$" "" base "${lower}")
  list(APPEND seen "${dll}")
  if(NOT base IN_LIST system AND NOT base MATCHES "^api-ms-win-")
    message(FATAL_ERROR "${BINARY} imports ${dll}, which is no system DLL")
  endif()
endforeach()
message(STATUS "${BINARY}: exports [${exported}], imports [${seen}]")
