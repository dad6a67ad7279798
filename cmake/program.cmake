# The trovik executable: start-up, the application context and the desktop
# shell. Linux gets the GTK + WebKitGTK window; Windows gets a Win32 shell
# (single instance, tray, notices, message loop) with a WebView2 window when
# the build has the WebView2 SDK (cmake/webview2.cmake).

# Values of the build: where updates come from, the key they are signed with
# and the support address.
set(TROVIK_UPDATE_HOST "trovik.app" CACHE STRING "Web host of the update document")
set(TROVIK_UPDATE_PUBKEY "" CACHE STRING "Minisign public key of updates (Base64 of the key file)")
set(TROVIK_SUPPORT_EMAIL "support@trovik.app" CACHE STRING "The maker's support address (mail links)")
target_compile_definitions(trovik_core PUBLIC
  TROVIK_UPDATE_ENDPOINT="https://${TROVIK_UPDATE_HOST}/download/update.json"
  TROVIK_UPDATE_PUBKEY="${TROVIK_UPDATE_PUBKEY}"
  TROVIK_SUPPORT_EMAIL="${TROVIK_SUPPORT_EMAIL}")

# The page's content security policy, one line, embedded as it stands.
set(csp_file ${CMAKE_SOURCE_DIR}/src/shell/csp.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${csp_file})
file(READ ${csp_file} TROVIK_CSP)
string(STRIP "${TROVIK_CSP}" TROVIK_CSP)
configure_file(${CMAKE_SOURCE_DIR}/src/shell/csp.h.in ${CMAKE_BINARY_DIR}/generated/shell/csp.h @ONLY)

add_library(trovik_shell STATIC src/shell/app_context.cpp src/shell/bridge_call.cpp
            src/shell/events.cpp src/shell/handover.cpp src/shell/page_files.cpp)
target_link_libraries(trovik_shell PUBLIC trovik_core)

# The page: every file under ui/, and the fonts and icon the build makes
# (cmake/page.cmake; later build steps add their folders here). The mock
# backend is for opening the page in a browser: inside the program a page
# without its bridge says so rather than show invented figures.
include(cmake/pages.cmake)
trovik_pack_pages(trovik_pages ROOTS ${CMAKE_SOURCE_DIR}/ui ${TROVIK_PAGE_GENERATED_DIR}
                  EXCLUDE /mock.js DEPENDS ${TROVIK_PAGE_GENERATED_FILES})

if(WIN32)
  include(cmake/webview2.cmake)
  target_sources(trovik_shell PRIVATE
    src/shell/windows/instance_windows.cpp
    src/shell/windows/message_window.cpp
    src/shell/windows/page_slot.cpp
    src/shell/windows/shell_windows.cpp
    src/shell/windows/tray_windows.cpp)
  target_link_libraries(trovik_shell PUBLIC user32 shell32 advapi32 comctl32 brotlidec)
  if(TROVIK_WEBVIEW2_DIR)
    target_sources(trovik_shell PRIVATE src/shell/windows/page_host_webview2.cpp)
    # The SDK's header names EventToken.h as Windows spells it; MinGW's is
    # eventtoken.h.
    set(webview2_shim ${CMAKE_BINARY_DIR}/third_party/webview2-shim)
    file(WRITE ${webview2_shim}/EventToken.h "#include <eventtoken.h>\n")
    target_include_directories(trovik_shell SYSTEM PUBLIC ${TROVIK_WEBVIEW2_DIR}/build/native/include
                               ${webview2_shim})
    target_link_libraries(trovik_shell PUBLIC ole32 shlwapi dwmapi)
    # The bridge script, embedded as it stands.
    set(bridge_js ${CMAKE_SOURCE_DIR}/src/shell/windows/bridge.js)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${bridge_js})
    file(READ ${bridge_js} TROVIK_BRIDGE_SCRIPT)
    configure_file(${CMAKE_SOURCE_DIR}/src/shell/windows/bridge_script.h.in
                   ${CMAKE_BINARY_DIR}/generated/shell/windows/bridge_script.h @ONLY)
  else()
    target_sources(trovik_shell PRIVATE src/shell/windows/page_host_none.cpp)
  endif()
  # Version block, manifest and the icon group of the seven rendered sizes,
  # under the one id that the resource script and the shell's code share.
  set(TROVIK_ICON_FILE ${TROVIK_ICONS_DIR}/icon.ico)
  set(TROVIK_ICON_ID 32512 CACHE INTERNAL "the program's icon group in trovik.exe")
  target_compile_definitions(trovik_shell PUBLIC TROVIK_ICON_ID=${TROVIK_ICON_ID})
  set(rc_file ${CMAKE_BINARY_DIR}/generated/trovik.rc)
  configure_file(${CMAKE_SOURCE_DIR}/src/shell/windows/trovik.rc.in ${rc_file} @ONLY)
  configure_file(${CMAKE_SOURCE_DIR}/src/shell/windows/trovik.manifest
                 ${CMAKE_BINARY_DIR}/generated/trovik.manifest COPYONLY)
  set_source_files_properties(${rc_file} PROPERTIES OBJECT_DEPENDS
                              "${TROVIK_ICON_FILE};${CMAKE_BINARY_DIR}/generated/trovik.manifest")
  # A desktop program: no console window opens with it.
  add_executable(trovik WIN32 src/main.cpp ${rc_file})
  add_dependencies(trovik trovik_page_assets)
  target_link_libraries(trovik PRIVATE trovik_shell trovik_pages)
  if(TROVIK_WEBVIEW2_DIR)
    # The loader lies beside the program, which loads it by its full path,
    # with its licence text.
    add_custom_command(TARGET trovik POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_if_different
              ${TROVIK_WEBVIEW2_DIR}/build/native/x64/WebView2Loader.dll $<TARGET_FILE_DIR:trovik>
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${TROVIK_WEBVIEW2_DIR}/LICENSE.txt
              $<TARGET_FILE_DIR:trovik>/WebView2Loader.LICENSE.txt
      VERBATIM)
  endif()
  return()
endif()

find_package(PkgConfig REQUIRED)
pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 libsoup-3.0
                  ayatana-appindicator3-0.1 libnotify)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlidec)

# The GTK shell; src/shell/linux/no_driver.cpp (or a test's driver) is linked
# into each program that uses it.
target_sources(trovik_shell PRIVATE
  src/shell/linux/bridge.cpp
  src/shell/linux/gtk_shell.cpp
  src/shell/linux/instance.cpp
  src/shell/linux/notify.cpp
  src/shell/linux/page_errors.cpp
  src/shell/linux/scheme.cpp
  src/shell/linux/tray.cpp)
target_link_libraries(trovik_shell PUBLIC PkgConfig::GTK PkgConfig::BROTLI)
# The bridge's page side, embedded as it stands.
set(bridge_js ${CMAKE_SOURCE_DIR}/src/shell/linux/bridge.js)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${bridge_js})
file(READ ${bridge_js} TROVIK_BRIDGE_SCRIPT)
configure_file(${CMAKE_SOURCE_DIR}/src/shell/linux/bridge_script.h.in
               ${CMAKE_BINARY_DIR}/generated/shell/linux/bridge_script.h @ONLY)
# GtkStatusIcon, the tray of desktops without a StatusNotifier host, is deprecated.
set_source_files_properties(src/shell/linux/tray.cpp PROPERTIES COMPILE_OPTIONS -Wno-deprecated-declarations)

add_executable(trovik src/main.cpp src/shell/linux/no_driver.cpp)
target_link_libraries(trovik PRIVATE trovik_shell trovik_pages)
