# The headless run on the demo data: the program loads the world with its division of three
# entities, runs frames for a second (in which the entities enter the world), shuts down cleanly
# and prints each step; sanitizer reports and a non-zero exit fail it. A second
# run names a world the data does not hold: it must stop before its frames, say which /world it
# could not load and exit non-zero, still without a sanitizer report.
# Inputs: GLISSANDOR (the program, beside the demo data), WORLD (the world's object id),
# MISSING_WORLD (an id no object of the data has).
function(check_sanitizers trace)
  foreach(failure "ERROR: (Leak|Address|Thread)Sanitizer" "runtime error:")
    if(trace MATCHES "${failure}")
      message(FATAL_ERROR "sanitizer report in the run:\n${trace}")
    endif()
  endforeach()
endfunction()

execute_process(COMMAND ${GLISSANDOR} /world:${MISSING_WORLD} /quit:1 /nosound
                RESULT_VARIABLE exitCode OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 240)
set(trace "${out}${err}")
check_sanitizers("${trace}")
if(exitCode EQUAL 0 OR NOT exitCode MATCHES "^[0-9]+$")
  message(FATAL_ERROR "a run on a world the data lacks ended with '${exitCode}':\n${trace}")
endif()
if(NOT err MATCHES "/world:${MISSING_WORLD} names no world in the data \\(0 of 1 worlds loaded\\)")
  message(FATAL_ERROR "a run on a world the data lacks does not say so:\n${trace}")
endif()
if(out MATCHES "Frames run:")
  message(FATAL_ERROR "a run on a world the data lacks ran frames:\n${trace}")
endif()

execute_process(COMMAND ${GLISSANDOR} /world:${WORLD} /quit:1 /nosound
                RESULT_VARIABLE exitCode OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 240)
set(trace "${out}${err}")
if(NOT exitCode EQUAL 0)
  message(FATAL_ERROR "glissandor ended with ${exitCode}:\n${trace}")
endif()
check_sanitizers("${trace}")
# Each step's line, in the order the run prints them.
set(steps
    "Classes registered: [1-9][0-9]*"
    "Platform archive: DataPC.forge\n"
    "Content: 1 archives requested, 0 skipped, 2 packages\n"
    "Bootstrap: root package 0x00D00001, game bootstrap 0x00D00002 with 2 global objects \\(singletons from it: GameFix, GameConfig; 4 from class defaults\\)"
    "Worlds loaded: 1 \\(game world ${WORLD}, 2 components, 3 entities, renderer scene\\)"
    "Frames run: [1-9][0-9]+ \\(game, physics [a-z]+, 3 entities in the game world\\)"
    "Frame time \\(ms\\): p50 [0-9.]+, p90 [0-9.]+, p99 [0-9.]+, max [0-9.]+"
    "Shutdown: clean")
set(rest "${out}")
foreach(step IN LISTS steps)
  string(REGEX MATCH "${step}" found "${rest}")
  if(NOT found)
    message(FATAL_ERROR "the trace lacks '${step}' (in order):\n${trace}")
  endif()
  string(FIND "${rest}" "${found}" at)
  string(LENGTH "${found}" length)
  math(EXPR at "${at} + ${length}")
  string(SUBSTRING "${rest}" ${at} -1 rest)
endforeach()
