# The libraries of the Windows cross-build, from the folder scripts/windows-deps
# fills (UPDATER_WINDOWS_DEPS): static OpenSSL, libcurl and ICU, as the same
# imported targets that find_package gives elsewhere, with what a static
# link of each needs from the system.
set(UPDATER_WINDOWS_DEPS "" CACHE PATH
    "Folder of the cross-built OpenSSL, libcurl and ICU (scripts/windows-deps --dir)")
if(NOT UPDATER_WINDOWS_DEPS)
  message(FATAL_ERROR "The Windows cross-build needs -DUPDATER_WINDOWS_DEPS=<folder>: "
                      "run scripts/windows-deps, then pass what scripts/windows-deps --dir prints")
endif()
if(NOT EXISTS "${UPDATER_WINDOWS_DEPS}/NOTICES.txt")
  message(FATAL_ERROR "UPDATER_WINDOWS_DEPS: ${UPDATER_WINDOWS_DEPS} is no finished "
                      "scripts/windows-deps folder (it has no NOTICES.txt)")
endif()

function(updater_import_static target file)
  set(path "${UPDATER_WINDOWS_DEPS}/lib/${file}")
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "UPDATER_WINDOWS_DEPS: ${path} is missing")
  endif()
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION "${path}"
    INTERFACE_INCLUDE_DIRECTORIES "${UPDATER_WINDOWS_DEPS}/include"
    INTERFACE_LINK_LIBRARIES "${ARGN}")
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/delay_imports.cmake)

updater_import_static(OpenSSL::Crypto libcrypto.a ws2_32 updater_delayed_crypt32
                      updater_delayed_bcrypt advapi32 user32)
updater_import_static(OpenSSL::SSL libssl.a OpenSSL::Crypto)
updater_import_static(CURL::libcurl libcurl.a OpenSSL::SSL OpenSSL::Crypto ws2_32
                      updater_delayed_crypt32 updater_delayed_bcrypt advapi32)
set_property(TARGET CURL::libcurl PROPERTY INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB)
updater_import_static(ICU::data libsicudt.a)
updater_import_static(ICU::uc libsicuuc.a ICU::data)
set_property(TARGET ICU::uc PROPERTY INTERFACE_COMPILE_DEFINITIONS U_STATIC_IMPLEMENTATION)
# The licence texts of what is linked in, to ship beside the executable.
set(UPDATER_WINDOWS_NOTICES "${UPDATER_WINDOWS_DEPS}/NOTICES.txt")
