# The plug-in shell: the adapter between JUCE and the patch runtime, host parameters, the plug-in
# factory, and the plug-in itself as VST3, LV2 and Standalone. Included at the end of
# plugin/CMakeLists.txt (prt_juce and ov_services exist by then).

if(NOT TARGET prt_patch)
  message(STATUS "plug-in shell: no patch library (prt_patch) yet, plug-in not built")
  return()
endif()

# The patch description, embedded as a byte array generated from the JSON file (rebuilt whenever
# the file changes).
set(PRT_DESCRIPTION_JSON ${CMAKE_CURRENT_SOURCE_DIR}/patch_description.json)
set(PRT_DESCRIPTION_CPP ${CMAKE_CURRENT_BINARY_DIR}/generated/PRT_PatchDescriptionText.cpp)
add_custom_command(
  OUTPUT ${PRT_DESCRIPTION_CPP}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${PRT_DESCRIPTION_JSON} -DOUTPUT=${PRT_DESCRIPTION_CPP}
          -DSYMBOL=patcherDescriptionText -DNAMESPACE=PRT -P ${CMAKE_CURRENT_SOURCE_DIR}/embed_text.cmake
  DEPENDS ${PRT_DESCRIPTION_JSON} ${CMAKE_CURRENT_SOURCE_DIR}/embed_text.cmake
  COMMENT "Embedding the patch description"
  VERBATIM)

# Everything of the plug-in but the format entry point, as a library the tests link too.
add_library(prt_plugin_core STATIC
  PRT_JuceAudioParameterFactory.cpp
  OV_PRTParameterFactory.cpp
  PRT_FileLoader.cpp
  PRT_JuceAudioProcessor.cpp
  PRT_EventPoll.cpp
  OV_SavedState.cpp
  OV_PRTAudioProcessor.cpp
  PRT_TopLevelPatcher.cpp
  OV_PluginFactory.cpp
  ${PRT_DESCRIPTION_CPP})
target_include_directories(prt_plugin_core PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(prt_plugin_core
  PUBLIC prt_runtime prt_patch ov_services prt_juce nlohmann_json::nlohmann_json prt_queues
  PRIVATE prt_options)
# The processor's own list-warning latch.
target_compile_definitions(prt_plugin_core PRIVATE PRT_CODE_BODY=2)
set_target_properties(prt_plugin_core PROPERTIES POSITION_INDEPENDENT_CODE ON)
prt_juce_pch(prt_plugin_core)

# The product processor: audio path, fixed blocks, layouts, host channel orders.
target_sources(prt_plugin_core PRIVATE
  BRMAudioProcessor.cpp
  BRM_DefaultLayouts.cpp
  BRM_HostOrder.cpp)

# The formats themselves; the sanitizer configurations test the library alone and leave them out.
if(PRT_PLUGIN_FORMATS)
set(PRT_PLUGIN_LV2URI "https://orvane.example/plugins/brellum-zodorod")
juce_add_plugin(BrellumZodorod
  PRODUCT_NAME "Brellum ZODOROD"
  PLUGIN_NAME "Brellum ZODOROD"
  COMPANY_NAME "TAVIR by Orvane"
  BUNDLE_ID com.orvane.brmonitor
  VERSION 1.0.2
  PLUGIN_MANUFACTURER_CODE Orvn
  PLUGIN_CODE Bzdr
  FORMATS VST3 LV2 Standalone
  IS_SYNTH FALSE
  NEEDS_MIDI_INPUT FALSE
  NEEDS_MIDI_OUTPUT FALSE
  IS_MIDI_EFFECT FALSE
  EDITOR_WANTS_KEYBOARD_FOCUS FALSE
  COPY_PLUGIN_AFTER_BUILD FALSE
  VST3_CATEGORIES Fx Spatial
  LV2URI ${PRT_PLUGIN_LV2URI})
target_sources(BrellumZodorod PRIVATE PluginEntry.cpp)
# Debian's JUCE ignores the LV2URI option: the definition must be given as well.
target_compile_definitions(BrellumZodorod PUBLIC JucePlugin_LV2URI="${PRT_PLUGIN_LV2URI}")
target_link_libraries(BrellumZodorod PRIVATE prt_plugin_core prt_options)
set_target_properties(BrellumZodorod PROPERTIES POSITION_INDEPENDENT_CODE ON)
endif() # PRT_PLUGIN_FORMATS
