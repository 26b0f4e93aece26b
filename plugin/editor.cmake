# The editor: the page bridge, the resource provider, the embedded web view and the editor
# classes, compiled into the plug-in's library; and the web-view helper program, copied next to
# every format's binary (the editor looks for it there).
target_sources(prt_plugin_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/OV_PageResources.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OV_WebView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OV_FrameClock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OV_PRTAudioEditor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OV_EditorPrograms.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OV_ProgramLibrary.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OV_FileDialogs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BRMAudioEditor.cpp)
target_link_libraries(prt_plugin_core PUBLIC ov_bridge prt_resources ${CMAKE_DL_LIBS})

pkg_check_modules(PRT_WEBVIEW REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.0)
add_executable(brm_webview ${CMAKE_CURRENT_LIST_DIR}/webview/brm_webview.c)
set_target_properties(brm_webview PROPERTIES OUTPUT_NAME brm-webview)
target_compile_options(brm_webview PRIVATE -Wall -Wextra)
target_link_libraries(brm_webview PRIVATE PkgConfig::PRT_WEBVIEW)

foreach(format VST3 LV2 Standalone)
  if(TARGET BrellumZodorod_${format})
    add_dependencies(BrellumZodorod_${format} brm_webview)
    add_custom_command(TARGET BrellumZodorod_${format} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:brm_webview> $<TARGET_FILE_DIR:BrellumZodorod_${format}>/
      VERBATIM)
  endif()
endforeach()
