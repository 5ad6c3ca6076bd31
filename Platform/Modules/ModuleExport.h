#pragma once
// Marks an entry point of a run-time module: a C name the loader finds with
// dlsym. Modules are built with hidden visibility, so nothing else leaves them.
#define VANTOR_EXPORT extern "C" __attribute__((visibility("default")))
