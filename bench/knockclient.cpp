// The floor under a knock on Windows: a bare audio client without a toolkit. It decodes the
// knock as the program does (libmpg123, 32-bit float), opens the default output through
// WASAPI in shared mode with the smallest period the engine grants, event-driven, and shows a
// black square where the fish would be. A click on the square writes the knock at once. What
// the engine granted goes to stderr.
//
//   knockclient SOUND.mp3 [--ahead]
//
// By default one stream is started once and runs for good, and each knock is written into it:
// the quickest a knock can be, at the cost of the engine's period ticking all the time. With
// --ahead each knock goes into a stream opened ahead and never started yet, started then; the
// next one is opened right after, and a stream is released once its sound has played out or
// the next knock cuts it: nothing runs between knocks, as in the program.
#include "knockstream.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE:
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW *>(lParam)->lpCreateParams));
        return 0;
    case WM_LBUTTONUP: // the program knocks on a tap's release
        reinterpret_cast<KnockStream *>(GetWindowLongPtrW(window, GWLP_USERDATA))->knock();
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

// A black square of the fish window's size and place, on top and off the task bar.
HWND showSquare(KnockStream *stream)
{
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    windowClass.lpszClassName = L"knockclient";
    RegisterClassW(&windowClass);
    const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
    const double side = 0.15 * height;
    return CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, L"knockclient", L"knockclient", WS_POPUP | WS_VISIBLE,
                           int(std::lround(width - 100 - side)), int(std::lround(height - 100 - side)),
                           int(std::lround(side)), int(std::lround(side)), nullptr, nullptr, windowClass.hInstance,
                           stream);
}

} // namespace

int main(int argc, char **argv)
{
    Sound sound;
    const bool ahead = argc == 3 && !std::strcmp(argv[2], "--ahead");
    if (argc < 2 || argc > 3 || (argc == 3 && !ahead) || !decode(argv[1], &sound)) {
        std::fputs("usage: knockclient SOUND.mp3 [--ahead] (an MP3 file libmpg123 decodes)\n", stderr);
        return 2;
    }
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    KnockStream stream(ahead);
    std::string why;
    if (!stream.open(sound, &why)) {
        std::fprintf(stderr, "knockclient: %s\n", why.c_str());
        return 1;
    }
    if (!showSquare(&stream))
        return 1;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0)
        DispatchMessageW(&message);
    return 0;
}
