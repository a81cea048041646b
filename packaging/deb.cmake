# `cpack -G DEB` in a Release build folder makes tablinor_VERSION_ARCH.deb; its Depends come
# from the programs' real shared-library dependencies (dpkg-shlibdeps), and by hand for the
# libraries the programs open only when a run needs them (common/shared_library.h), which
# dpkg-shlibdeps cannot see.
set(CPACK_PACKAGE_NAME tablinor)
set(CPACK_PACKAGE_VENDOR "Tablinor developers")
set(CPACK_PACKAGE_CONTACT "${TABLINOR_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_HOMEPAGE_URL https://github.com/tablinor/tablinor)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "list folder files with cell values read from their spreadsheets")
set(CPACK_PACKAGE_DESCRIPTION "Tablinor lists the files of a folder tree together with chosen cell values
read from the spreadsheets among them (xls, xlsx, xlsm, ods, csv, txt),
rewrites those values by find-and-replace and can write them back into the
workbooks. A Qt desktop program with a Japanese interface, and the
command-line tool tablinor-cli.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The versions are those dpkg-shlibdeps gave for the same functions while they were linked.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "libzip4 (>= 1.0), libxlsxwriter4 (>= 1.1.4), libssl3 (>= 3.0.0), libpcre2-8-0 (>= 10.32)")
# Japanese texts in Qt's own dialogs, and the font the windows ask for.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n, fonts-noto-cjk")
include(CPack)
