# Every third-party library the tree uses, looked up once, here: a folder
# links the imported target by name and never searches for it itself, so a
# library has one version and one set of flags in the whole build.
#
#   PkgConfig::ZLIB, PkgConfig::LZMA   archive entries (the downloader, the packer)
#   PkgConfig::DEFLATE                 the packer's whole-buffer zlib coding
#   PkgConfig::ISAL                    the fast inflater for zlib entries
#   libcurl                            HTTP (its target linked by CoreBase/Net alone)
#   PkgConfig::JSONCPP                 the launcher's JSON replies
#   PkgConfig::ICU                     Unicode case folding of file names (CoreBase/Foundation)
#   OpenSSL::Crypto, OpenSSL::SSL      digests and signatures; TLS of the test servers
#   TBB::tbb                           the downloader's task queues
#   Threads::Threads, GTest::gtest     threads; the suites
#   with the window layers:  PkgConfig::CAIRO (cairo, pangocairo, fontconfig),
#     PkgConfig::GTK (gtk+-3.0, libcanberra), PkgConfig::WEBKIT (webkit2gtk-4.1),
#     PkgConfig::X11 (the test support's window queries)
#   with the benchmarks:  benchmark::benchmark, spdlog::spdlog
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(TBB REQUIRED)
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)
pkg_check_modules(LZMA REQUIRED IMPORTED_TARGET liblzma)
pkg_check_modules(DEFLATE REQUIRED IMPORTED_TARGET libdeflate)
pkg_check_modules(ISAL REQUIRED IMPORTED_TARGET libisal)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc)
find_package(GTest REQUIRED)

if(VANTOR_BUILD_GUI)
  pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo pangocairo fontconfig)
  pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0 libcanberra)
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)
  pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
endif()

if(VANTOR_BUILD_BENCH AND NOT VANTOR_SANITIZE AND NOT VANTOR_FUZZ)
  find_package(benchmark REQUIRED)
  find_package(spdlog REQUIRED)
endif()
