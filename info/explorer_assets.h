#pragma once
// The explorer's page: the files of app/explorer/, built into the program
// (explorer_assets.cpp is made from them at build time).

#include <cstddef>
#include <string_view>

namespace app {

struct ExplorerAsset {
    std::string_view path;  // as requested: "/", "/explorer.js", ...
    std::string_view type;  // the Content-Type
    std::string_view body;
};

// Every asset; `count` tells how many.
const ExplorerAsset* ExplorerAssets(std::size_t& count);

}  // namespace app
