# The WebView2 SDK for the Windows build's window: the pinned NuGet package of
# cmake/webview2-sdk.csproj, restored by `dotnet restore` into the build tree
# at configure time, or an unpacked package given as TROVIK_WEBVIEW2_SDK.
# Without either the build goes on without its window; under CI=true a
# missing SDK fails the configure step.
#
# Sets TROVIK_WEBVIEW2_DIR (the package's folder) when there is one.
set(TROVIK_WEBVIEW2_SDK "" CACHE PATH "An unpacked Microsoft.Web.WebView2 package (else restored with dotnet)")
set(csproj ${CMAKE_SOURCE_DIR}/cmake/webview2-sdk.csproj)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${csproj})
file(READ ${csproj} csproj_text)
string(REGEX MATCH "Include=\"Microsoft.Web.WebView2\" Version=\"([0-9.]+)\"" _ "${csproj_text}")
set(webview2_version ${CMAKE_MATCH_1})

set(TROVIK_WEBVIEW2_DIR "")
set(why "")
if(TROVIK_WEBVIEW2_SDK)
  set(TROVIK_WEBVIEW2_DIR ${TROVIK_WEBVIEW2_SDK})
else()
  find_program(DOTNET_EXECUTABLE dotnet)
  set(packages ${CMAKE_BINARY_DIR}/nuget)
  # NuGet keeps package folders in lower case.
  set(restored ${packages}/microsoft.web.webview2/${webview2_version})
  if(EXISTS ${restored}/build/native/include/WebView2.h)
    set(TROVIK_WEBVIEW2_DIR ${restored})
  elseif(DOTNET_EXECUTABLE)
    message(STATUS "WebView2 SDK: restoring Microsoft.Web.WebView2 ${webview2_version}")
    set(project_dir ${CMAKE_BINARY_DIR}/webview2-sdk)
    configure_file(${csproj} ${project_dir}/webview2-sdk.csproj COPYONLY)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1
              DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
              ${DOTNET_EXECUTABLE} restore ${project_dir}/webview2-sdk.csproj --packages ${packages}
      RESULT_VARIABLE restore_status
      OUTPUT_VARIABLE restore_output
      ERROR_VARIABLE restore_output)
    if(restore_status EQUAL 0 AND EXISTS ${restored}/build/native/include/WebView2.h)
      set(TROVIK_WEBVIEW2_DIR ${restored})
    else()
      set(why "dotnet restore failed:\n${restore_output}")
    endif()
  else()
    set(why "dotnet is not on PATH and TROVIK_WEBVIEW2_SDK is not set")
  endif()
endif()

if(TROVIK_WEBVIEW2_DIR)
  foreach(part build/native/include/WebView2.h build/native/x64/WebView2Loader.dll LICENSE.txt)
    if(NOT EXISTS ${TROVIK_WEBVIEW2_DIR}/${part})
      set(why "${TROVIK_WEBVIEW2_DIR} has no ${part}")
      set(TROVIK_WEBVIEW2_DIR "")
      break()
    endif()
  endforeach()
endif()

if(TROVIK_WEBVIEW2_DIR)
  message(STATUS "WebView2 SDK: ${TROVIK_WEBVIEW2_DIR}")
elseif("$ENV{CI}" STREQUAL "true")
  message(FATAL_ERROR "The WebView2 SDK is missing (${why}); CI builds the window")
else()
  message(WARNING "The WebView2 SDK is missing (${why}): trovik.exe is built without its window")
endif()
