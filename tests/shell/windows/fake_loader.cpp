// A WebView2 loader that finds no runtime, put beside the page host's tests
// in place of the SDK's: the host's loader is tried as the program tries it,
// by its full path beside the program.
#include <windows.h>

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    CreateCoreWebView2EnvironmentWithOptions(PCWSTR, PCWSTR, void*, void*) {
  return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
}
