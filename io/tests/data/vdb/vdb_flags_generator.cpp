// Writes the OpenVDB fixtures that python3-openvdb and vdb_tool cannot: compression
// flags 1 (zip without the active mask) and 4 (Blosc without it), and an int32 grid.
// A fixture maker only, not part of the build. Built once with Debian's libopenvdb-dev and libboost-dev:
//   g++ -std=c++17 -O1 vdb_flags_generator.cpp -o /tmp/vdb_flags_generator -lopenvdb -ltbb -lImath-3_1
// and run by make_vdb_fixtures.py with the output folder as its argument.
#include <openvdb/openvdb.h>

#include <string>

int main(int argc, char** argv) {
    if (argc < 2) return 1;
    const std::string folder = argv[1];
    openvdb::initialize();

    openvdb::FloatGrid::Ptr grid = openvdb::FloatGrid::create(0.5f);
    grid->setName("density");
    grid->setTransform(openvdb::math::Transform::createLinearTransform(0.25));
    openvdb::FloatGrid::Accessor acc = grid->getAccessor();
    for (int i = -9; i < 10; ++i)
        for (int j = 0; j < 11; ++j)
            for (int k = 0; k < 7; ++k)
                if ((i + j * k) % 4 != 0) acc.setValueOn(openvdb::Coord(i, j, k), 0.01f * float(i * j - k));
    acc.setValueOff(openvdb::Coord(-9, 0, 0), -3.0f);

    openvdb::Int32Grid::Ptr ints = openvdb::Int32Grid::create(0);
    ints->setName("labels");
    ints->getAccessor().setValueOn(openvdb::Coord(3, 4, 5), 42);

    const struct { const char* name; uint32_t flags; } files[] = {
        {"cpp_float_flags1.vdb", openvdb::io::COMPRESS_ZIP},
        {"cpp_float_flags4.vdb", openvdb::io::COMPRESS_BLOSC},
    };
    for (const auto& f : files) {
        openvdb::io::File file(folder + "/" + f.name);
        file.setCompression(f.flags);
        file.write({grid});
        file.close();
    }
    openvdb::io::File file(folder + "/cpp_int32.vdb");
    file.write({ints});
    file.close();
    return 0;
}
