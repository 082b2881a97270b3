# Runs the sample generator into OUT and checks that every file it writes is byte for byte
# the committed one in REF.  cmake -DGEN=... -DOUT=... -DREF=... -P compare.cmake
file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}")
execute_process(COMMAND "${GEN}" "${OUT}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gen-pavo failed (${rc})")
endif()
file(GLOB generated RELATIVE "${OUT}" "${OUT}/*")
if(NOT generated)
  message(FATAL_ERROR "gen-pavo wrote nothing")
endif()
set(stale "")
foreach(name ${generated})
  execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${OUT}/${name}" "${REF}/${name}"
                  RESULT_VARIABLE differs)
  if(NOT differs EQUAL 0)
    list(APPEND stale "${name}")
  endif()
endforeach()
if(stale)
  message(FATAL_ERROR "assets/model is out of date for: ${stale}\n"
          "Regenerate with: gen-pavo assets/model (see docs/sample-model.md)")
endif()
