# Reads the build-time application configuration (config/quarlane.json), the one source of
# the product's name, version and identifier, into CMake variables, and writes the header
# that gives the core the identity: <build>/generated/config/app_identity.h.
set(QUARLANE_CONFIG_FILE ${PROJECT_SOURCE_DIR}/config/quarlane.json)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${QUARLANE_CONFIG_FILE})
file(READ ${QUARLANE_CONFIG_FILE} QUARLANE_CONFIG_JSON)

string(JSON QUARLANE_PRODUCT_NAME GET "${QUARLANE_CONFIG_JSON}" productName)
string(JSON QUARLANE_VERSION GET "${QUARLANE_CONFIG_JSON}" version)
string(JSON QUARLANE_IDENTIFIER GET "${QUARLANE_CONFIG_JSON}" identifier)
if(NOT QUARLANE_VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
  message(FATAL_ERROR "config/quarlane.json: version must be MAJOR.MINOR.PATCH")
endif()
if(NOT QUARLANE_IDENTIFIER MATCHES "^[A-Za-z][A-Za-z0-9-]*(\\.[A-Za-z][A-Za-z0-9-]*)+$")
  message(FATAL_ERROR "config/quarlane.json: identifier must be a reverse-domain name")
endif()

set(QUARLANE_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
configure_file(${PROJECT_SOURCE_DIR}/config/app_identity.h.in
               ${QUARLANE_GENERATED_DIR}/config/app_identity.h @ONLY)
