#include "Manifest.h"

namespace Ovr {

// Hosts know a class by its unique id, which must never change.
const char* const ProviderManifest = R"(
{
	"schema_type": "provider_manifest",
	"schema_revision": 5,
	"body": {
		"kCPUPerformance": {
			"version": "0.1",
			"author": "Corvane Corp",
			"description": "Provider which gives kCPU Performance Scalability Data.",
			"unique_id": "BFFE56B6-86F6-4E25-86EF-CD7C19DB41D5",
			"attach": [
				{
					"location": "Platform.CPU",
					"name": "Performance"
				}
			]
		},
		"kCPUPerformance_Info": {
			"version": "0.1",
			"author": "Corvane Corp",
			"description": "Provider which gives CPU Performance Data.",
			"unique_id": "21B687C4-3787-41C4-9501-9A86D6F86734",
			"attach": [
				{
					"location": "Platform.CPU",
					"name": "Info"
				}
			]
		}
	}
}
)";

}  // namespace Ovr
