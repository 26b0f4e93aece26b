# cmake -DLV2INFO=<lv2info> -DURI=<plugin URI> -DBUNDLE=<bundle folder> -P check_lv2info.cmake
# Lists the plug-in with lilv's lv2info and checks what a third-party host sees.
get_filename_component(search_path "${BUNDLE}" DIRECTORY)
set(ENV{LV2_PATH} "${search_path}")
execute_process(COMMAND "${LV2INFO}" "${URI}" OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 120)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "lv2info failed (${rc}): ${err}")
endif()

set(expected
  "Name: +Brellum ZODOROD"
  "Author: +TAVIR by Orvane"
  "Symbol: +audio_in_1\n"
  "Symbol: +audio_in_32\n"
  "Symbol: +audio_out_1\n"
  "Symbol: +audio_out_2\n"
  "Symbol: +latency")
foreach(pattern IN LISTS expected)
  if(NOT out MATCHES "${pattern}")
    message(FATAL_ERROR "lv2info output lacks '${pattern}':\n${out}")
  endif()
endforeach()
foreach(pattern "Symbol: +audio_in_33" "Symbol: +audio_out_3")
  if(out MATCHES "${pattern}")
    message(FATAL_ERROR "lv2info output has '${pattern}':\n${out}")
  endif()
endforeach()
string(REGEX MATCHALL "lv2core#AudioPort" audio_ports "${out}")
list(LENGTH audio_ports count)
if(NOT count EQUAL 34)
  message(FATAL_ERROR "expected 34 audio ports (32 in, 2 out), found ${count}")
endif()
message(STATUS "lv2info: ${count} audio ports")
