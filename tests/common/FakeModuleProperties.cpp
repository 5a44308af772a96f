// Takes the place of module/ for tests that link the SDK without it.
#include "OvrExports.h"

const char* GetDllProperties() {
  return R"({"schema_type": "module_properties", "schema_revision": 1, "body": {
    "filename": "Test.dll", "is_debug_build": false, "is_debug_runtime": false, "is_static_runtime": true,
    "product_copyright": "", "product_description": "", "product_name": "", "product_vendor": "",
    "product_version": "", "sdk_version": ""}})";
}
