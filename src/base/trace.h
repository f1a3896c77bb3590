// The one trace helper: every failure and notable step writes one line.
#pragma once

namespace kx {

// printf-style; the text is the whole line ("$$$ [ 235-Tag ] Op - Msg !\n").
// Lines longer than the internal buffer are cut, never overrun.
void Trace(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

}  // namespace kx
