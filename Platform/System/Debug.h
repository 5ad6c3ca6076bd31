#pragma once
// The debugger output (OutputDebugString): stderr here.
namespace Platform {
void OutputDebugText(const char* text);
}
