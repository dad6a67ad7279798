# Files the page and the program carry that the build makes instead of the
# tree: the display font (TeX Gyre Adventor from Debian's fonts-texgyre,
# packed as WOFF) and the application icon rendered from icons/icon.svg.
#
#   ${TROVIK_PAGE_GENERATED_DIR}  page files, laid out as under ui/:
#                                 fonts/adventor-regular.woff,
#                                 fonts/adventor-bold.woff, icon.png
#   ${TROVIK_ICONS_DIR}           application icons: icon-<N>.png for N of
#                                 16 24 32 48 64 128 256, icon.ico holding
#                                 all seven, and the installer's 32x32.png,
#                                 128x128.png, 128x128@2x.png
# Target trovik_page_assets makes them all.
find_program(SFNT2WOFF sfnt2woff REQUIRED)
find_program(RSVG_CONVERT rsvg-convert REQUIRED)

set(TROVIK_PAGE_GENERATED_DIR ${CMAKE_BINARY_DIR}/page)
set(TROVIK_ICONS_DIR ${CMAKE_BINARY_DIR}/icons)
set(texgyre_dir /usr/share/texmf/fonts/opentype/public/tex-gyre)
set(font_work ${CMAKE_BINARY_DIR}/page-fonts)
set(icon_svg ${CMAKE_SOURCE_DIR}/icons/icon.svg)

set(TROVIK_PAGE_GENERATED_FILES "")
foreach(weight regular bold)
  set(otf ${texgyre_dir}/texgyreadventor-${weight}.otf)
  set(woff ${TROVIK_PAGE_GENERATED_DIR}/fonts/adventor-${weight}.woff)
  # sfnt2woff writes its output beside its input, so it works on a copy.
  add_custom_command(OUTPUT ${woff}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${font_work} ${TROVIK_PAGE_GENERATED_DIR}/fonts
    COMMAND ${CMAKE_COMMAND} -E copy ${otf} ${font_work}/adventor-${weight}.otf
    COMMAND ${SFNT2WOFF} ${font_work}/adventor-${weight}.otf
    COMMAND ${CMAKE_COMMAND} -E rename ${font_work}/adventor-${weight}.woff ${woff}
    DEPENDS ${otf}
    COMMENT "Packing TeX Gyre Adventor ${weight} as WOFF"
    VERBATIM)
  list(APPEND TROVIK_PAGE_GENERATED_FILES ${woff})
endforeach()

function(trovik_render_icon out size)
  add_custom_command(OUTPUT ${out}
    COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${out} ${icon_svg}
    DEPENDS ${icon_svg}
    VERBATIM)
endfunction()

file(MAKE_DIRECTORY ${TROVIK_PAGE_GENERATED_DIR} ${TROVIK_ICONS_DIR})
trovik_render_icon(${TROVIK_PAGE_GENERATED_DIR}/icon.png 128)
list(APPEND TROVIK_PAGE_GENERATED_FILES ${TROVIK_PAGE_GENERATED_DIR}/icon.png)

set(TROVIK_ICON_FILES "")
set(ico_parts "")
foreach(size 16 24 32 48 64 128 256)
  trovik_render_icon(${TROVIK_ICONS_DIR}/icon-${size}.png ${size})
  list(APPEND TROVIK_ICON_FILES ${TROVIK_ICONS_DIR}/icon-${size}.png)
  list(APPEND ico_parts ${size}:${TROVIK_ICONS_DIR}/icon-${size}.png)
endforeach()
add_custom_command(OUTPUT ${TROVIK_ICONS_DIR}/icon.ico
  COMMAND bash ${CMAKE_SOURCE_DIR}/tools/make_ico.sh ${TROVIK_ICONS_DIR}/icon.ico ${ico_parts}
  DEPENDS ${TROVIK_ICON_FILES} ${CMAKE_SOURCE_DIR}/tools/make_ico.sh
  VERBATIM)
trovik_render_icon(${TROVIK_ICONS_DIR}/32x32.png 32)
trovik_render_icon(${TROVIK_ICONS_DIR}/128x128.png 128)
trovik_render_icon(${TROVIK_ICONS_DIR}/128x128@2x.png 256)
list(APPEND TROVIK_ICON_FILES ${TROVIK_ICONS_DIR}/icon.ico ${TROVIK_ICONS_DIR}/32x32.png
     ${TROVIK_ICONS_DIR}/128x128.png ${TROVIK_ICONS_DIR}/128x128@2x.png)

add_custom_target(trovik_page_assets ALL DEPENDS ${TROVIK_PAGE_GENERATED_FILES} ${TROVIK_ICON_FILES})
