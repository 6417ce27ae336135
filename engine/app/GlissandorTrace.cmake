# The headless run on the demo data: the program loads the world, runs frames for a second,
# shuts down cleanly and prints each step; sanitizer reports and a non-zero exit fail it.
# Inputs: GLISSANDOR (the program, beside the demo data), WORLD (the world's object id).
execute_process(COMMAND ${GLISSANDOR} /world:${WORLD} /quit:1 /nosound
                RESULT_VARIABLE exitCode OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 240)
set(trace "${out}${err}")
if(NOT exitCode EQUAL 0)
  message(FATAL_ERROR "glissandor ended with ${exitCode}:\n${trace}")
endif()
foreach(failure "ERROR: (Leak|Address|Thread)Sanitizer" "runtime error:")
  if(trace MATCHES "${failure}")
    message(FATAL_ERROR "sanitizer report in the run:\n${trace}")
  endif()
endforeach()
# Each step's line, in the order the run prints them.
set(steps
    "Classes registered: [1-9][0-9]*"
    "Platform archive: DataPC.forge\n"
    "Content: 1 archives requested, 0 skipped, 2 packages\n"
    "Bootstrap: root package 0x00D00001, no game bootstrap in it"
    "Worlds loaded: 1 \\(game world ${WORLD}, 2 components\\)"
    "Frames run: [1-9][0-9]+ \\(game"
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
