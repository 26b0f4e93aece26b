# The page's two fonts, converted at build time from Debian's font packages (free licences):
# "Coolvetica.woff" is League Spartan Bold (fonts-league-spartan, SIL OFL 1.1) and
# "EXEPixelPerfectEdited.woff2" is 3270 Semi-Condensed (fonts-3270, BSD-3-Clause / SIL OFL).
# prt_page_fonts(<out-var>) sets <out-var> to the generated files.
function(prt_page_fonts out_var)
  find_file(PRT_FONT_TITLE LeagueSpartan-Bold.otf PATHS /usr/share/fonts/opentype/league-spartan NO_DEFAULT_PATH)
  find_file(PRT_FONT_PIXEL 3270SemiCondensed-Regular.ttf PATHS /usr/share/fonts/truetype/3270 NO_DEFAULT_PATH)
  find_program(PRT_SFNT2WOFF sfnt2woff)
  find_program(PRT_WOFF2_COMPRESS woff2_compress)
  if(NOT PRT_FONT_TITLE OR NOT PRT_FONT_PIXEL OR NOT PRT_SFNT2WOFF OR NOT PRT_WOFF2_COMPRESS)
    message(FATAL_ERROR "The page's fonts need Debian's fonts-league-spartan, fonts-3270, woff-tools and woff2 "
                        "(scripts/setup.sh installs them)")
  endif()
  set(dir ${CMAKE_BINARY_DIR}/page-fonts)
  add_custom_command(
    OUTPUT ${dir}/Coolvetica.woff
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${CMAKE_COMMAND} -E copy ${PRT_FONT_TITLE} ${dir}/Coolvetica.otf
    COMMAND ${PRT_SFNT2WOFF} ${dir}/Coolvetica.otf
    DEPENDS ${PRT_FONT_TITLE}
    COMMENT "Converting the page's title font"
    VERBATIM)
  add_custom_command(
    OUTPUT ${dir}/EXEPixelPerfectEdited.woff2
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${CMAKE_COMMAND} -E copy ${PRT_FONT_PIXEL} ${dir}/EXEPixelPerfectEdited.ttf
    COMMAND ${PRT_WOFF2_COMPRESS} ${dir}/EXEPixelPerfectEdited.ttf
    DEPENDS ${PRT_FONT_PIXEL}
    COMMENT "Converting the page's pixel font"
    VERBATIM)
  set(${out_var} ${dir}/Coolvetica.woff ${dir}/EXEPixelPerfectEdited.woff2 PARENT_SCOPE)
endfunction()
