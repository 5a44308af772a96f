// The documents that the two providers must give on each machine of simulator/machines/, worked out by hand.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

std::vector<std::string> ShippedMachines();
std::filesystem::path ShippedMachineFile(const std::string& name);

nlohmann::json ExpectedInfo(const std::string& machine);
nlohmann::json ExpectedPerformance(const std::string& machine);
