# Reads the build-time application configuration (config/quarlane.json), the one source of
# the product's name, version and identifier and of the sign-in client identifiers, into
# CMake variables, and writes the headers that give them to the core:
# <build>/generated/config/app_identity.h and <build>/generated/config/sign_in.h.
set(QUARLANE_CONFIG_FILE ${PROJECT_SOURCE_DIR}/config/quarlane.json)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${QUARLANE_CONFIG_FILE})
file(READ ${QUARLANE_CONFIG_FILE} QUARLANE_CONFIG_JSON)

string(JSON QUARLANE_PRODUCT_NAME GET "${QUARLANE_CONFIG_JSON}" productName)
string(JSON QUARLANE_VERSION GET "${QUARLANE_CONFIG_JSON}" version)
string(JSON QUARLANE_IDENTIFIER GET "${QUARLANE_CONFIG_JSON}" identifier)
string(JSON QUARLANE_DROPBOX_APP_KEY GET "${QUARLANE_CONFIG_JSON}" signIn dropboxAppKey)
string(JSON QUARLANE_MICROSOFT_CLIENT_ID GET "${QUARLANE_CONFIG_JSON}" signIn microsoftClientId)
if(NOT QUARLANE_VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
  message(FATAL_ERROR "config/quarlane.json: version must be MAJOR.MINOR.PATCH")
endif()
if(NOT QUARLANE_IDENTIFIER MATCHES "^[A-Za-z][A-Za-z0-9-]*(\\.[A-Za-z][A-Za-z0-9-]*)+$")
  message(FATAL_ERROR "config/quarlane.json: identifier must be a reverse-domain name")
endif()

# The forms the providers give out; anything else could not sign in.
string(LENGTH "${QUARLANE_DROPBOX_APP_KEY}" app_key_length)
if(NOT QUARLANE_DROPBOX_APP_KEY MATCHES "^[a-z0-9]+$" OR NOT app_key_length EQUAL 15)
  message(FATAL_ERROR "config/quarlane.json: signIn.dropboxAppKey must be the Dropbox app key "
                      "(15 lower-case letters and digits)")
endif()
set(hex4 "[0-9a-f][0-9a-f][0-9a-f][0-9a-f]")
if(NOT QUARLANE_MICROSOFT_CLIENT_ID MATCHES
   "^${hex4}${hex4}-${hex4}-${hex4}-${hex4}-${hex4}${hex4}${hex4}$")
  message(FATAL_ERROR "config/quarlane.json: signIn.microsoftClientId must be the application "
                      "(client) id, a lower-case GUID such as 00000000-0000-0000-0000-000000000000")
endif()

set(QUARLANE_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
configure_file(${PROJECT_SOURCE_DIR}/config/app_identity.h.in
               ${QUARLANE_GENERATED_DIR}/config/app_identity.h @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/config/sign_in.h.in
               ${QUARLANE_GENERATED_DIR}/config/sign_in.h @ONLY)
