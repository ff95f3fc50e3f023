# Speech suites beyond the unit tests: the stored element table must match its readable source.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
    add_test(NAME SpeechElementTable.GeneratedFileIsUpToDate
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/speech/make_element_table.py --check)
endif()
