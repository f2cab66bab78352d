# What the Debian package installs, and how CPack builds it. The generated
# pieces (PNG icons, compressed manual pages and changelog, the metainfo with
# its version) are made by the target "package_files", which scripts/package
# builds before cpack.

set(pkg ${PROJECT_SOURCE_DIR}/packaging)
set(gen ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${gen})

configure_file(${pkg}/org.merolin.Merolin.metainfo.xml ${gen}/org.merolin.Merolin.metainfo.xml @ONLY)

set(generated)
foreach(size 48 128 256)
  add_custom_command(OUTPUT ${gen}/merolin-${size}.png
    COMMAND rsvg-convert -w ${size} -h ${size} ${pkg}/merolin.svg -o ${gen}/merolin-${size}.png
    DEPENDS ${pkg}/merolin.svg VERBATIM)
  list(APPEND generated ${gen}/merolin-${size}.png)
  install(FILES ${gen}/merolin-${size}.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME merolin.png)
endforeach()
foreach(page merolin merolin-sms-check merolin-sheetconv merolin-admin)
  configure_file(${pkg}/${page}.1 ${gen}/${page}.1 @ONLY)
  add_custom_command(OUTPUT ${gen}/${page}.1.gz
    COMMAND gzip -9nkf ${gen}/${page}.1
    DEPENDS ${gen}/${page}.1 VERBATIM)
  list(APPEND generated ${gen}/${page}.1.gz)
  install(FILES ${gen}/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
add_custom_command(OUTPUT ${gen}/changelog.gz
  COMMAND gzip -9nc ${pkg}/changelog > ${gen}/changelog.gz
  DEPENDS ${pkg}/changelog)
list(APPEND generated ${gen}/changelog.gz)
add_custom_target(package_files DEPENDS ${generated})

install(FILES ${pkg}/merolin.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${pkg}/org.merolin.Merolin.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${gen}/org.merolin.Merolin.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${pkg}/copyright ${gen}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Holds secrets: never readable by all; the package gives it to the group "merolin".
install(FILES ${pkg}/deployment.ini DESTINATION /etc/merolin PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME merolin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Merolin developers <support@merolin.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "send one long text message as SMS to many US telephone numbers")
set(CPACK_PACKAGE_DESCRIPTION "A desktop client with which an organisation sends one long message as SMS
through its gateway account, to the recipients of a spreadsheet edited in the
program's own workspace or to one typed number. The prepaid balance, the
accounts and the send history are kept on the organisation's MariaDB or MySQL
server, over an encrypted link. The interface is in Korean.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time, so no library link names them: the database driver, the
# window system plugins, the Korean font and Qt's own Korean texts; adduser
# for the group made on installation.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6sql6-mysql, qt6-qpa-plugins, fonts-noto-cjk, qt6-translations-l10n, tzdata, adduser")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${pkg}/postinst;${pkg}/conffiles")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
