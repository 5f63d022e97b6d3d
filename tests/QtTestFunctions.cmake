# cmake -DEXE=test-executable -DOUT=list-file -P QtTestFunctions.cmake
# Writes the test functions of a Qt Test executable, one a line, to OUT:
# what the executable's -functions option lists, on the offscreen platform.
# Run after each build of the executable; tests/CMakeLists.txt registers one
# CTest test per line.
set(ENV{QT_QPA_PLATFORM} offscreen)
execute_process(COMMAND "${EXE}" -functions
  OUTPUT_VARIABLE functions ERROR_VARIABLE errors RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${EXE} -functions failed (${result}):\n${errors}")
endif()
string(REGEX REPLACE "\\(\\)" "" functions "${functions}")
file(WRITE "${OUT}" "${functions}")
