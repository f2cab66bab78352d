# Warnings and Qt strictness for all of our own targets, in one place.
add_library(merolin_settings INTERFACE)
target_compile_options(merolin_settings INTERFACE -Wall -Wextra -Wno-unused-parameter)
if(MEROLIN_WERROR)
  target_compile_options(merolin_settings INTERFACE -Werror)
endif()
target_compile_definitions(merolin_settings INTERFACE
  QT_NO_CAST_FROM_ASCII
  QT_NO_CAST_TO_ASCII
  QT_NO_URL_CAST_FROM_STRING
  QT_NO_CONTEXTLESS_CONNECT
  QT_NO_FOREACH
  QT_USE_QSTRINGBUILDER)
if(NOT MEROLIN_SANITIZE)
  # Debian's hardening: checked string and memory calls (optimised builds), and
  # relocations made read-only before the program starts.
  target_compile_options(merolin_settings INTERFACE $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
  target_link_options(merolin_settings INTERFACE LINKER:-z,relro LINKER:-z,now)
endif()
if(MEROLIN_SANITIZE)
  # Any report fails the run. -O1 with line tables builds in less than half the
  # time of -O2 -g and still gives every report a file and line.
  target_compile_options(merolin_settings INTERFACE -fsanitize=address,undefined
    -fno-sanitize-recover=all -fno-omit-frame-pointer -O1 -g1)
  target_link_options(merolin_settings INTERFACE -fsanitize=address,undefined)
endif()
