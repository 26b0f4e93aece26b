# JUCE's module headers are most of the compile time of every file that includes them (about
# three quarters of a typical plug-in or test file). Targets with several such files parse them
# once, as a precompiled header; CI on two cores needs the time.
option(PRT_JUCE_PCH "Precompile JUCE's module headers for the targets with several JUCE files" ON)

function(prt_juce_pch target)
  if(PRT_JUCE_PCH)
    target_precompile_headers(${target} PRIVATE
      <juce_audio_processors/juce_audio_processors.h>
      <juce_gui_extra/juce_gui_extra.h>)
  endif()
endfunction()
