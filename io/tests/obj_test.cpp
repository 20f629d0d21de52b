/*
 * Tests the OBJ reader and writer through the face index parser, table-driven read cases with
 * their exact failure messages, locale independence, the writer's exact text and refusals, a
 * Blender export checked against recorded positions and a Python script that reads back a written
 * file. The file side is Y-up and the mesh side Z-up, so the reader maps file (x, y, z) to (x, -z,
 * y) and the writer does the reverse. Failing reads are checked to leave the caller's mesh
 * unchanged.
 */
#include "io/mesh/obj.h"

#include "io/mesh/primitives.h"
#include "io/tests/mesh_test_files.h"

#include <gtest/gtest.h>

#include <glm/geometric.hpp>
#include <glm/vec2.hpp>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace qh::io {
namespace {

using test::read_file;
using test::ScratchDir;
using test::write_file;

// The corners of a unit square, so that four-index faces and out-of-range indices can be tried.
const char* const kFourVertices = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n";

TEST(Obj, FaceIndexTokens) {
    struct Case {
        const char* token;
        int32_t vertex_count;
        int32_t expected;
    };
    // Tokens are 1-based and become 0-based, negatives count back from the vertex count (-1 of 4
    // is 3, -5 is out), and only the part before the first slash counts. A leading '+' is allowed.
    // Anything that overflows, is fractional, has trailing letters or is empty gives -1.
    const Case cases[] = {
        {"1", 4, 0},        {"4", 4, 3},        {"5", 4, -1},         {"0", 4, -1},
        {"-1", 4, 3},       {"-4", 4, 0},       {"-5", 4, -1},        {"1/5/7", 4, 0},
        {"2//8", 4, 1},     {"3/9", 4, 2},      {"/3", 4, -1},        {"", 4, -1},
        {"1a", 4, -1},      {"+2", 4, 1},       {"99999999999", 4, -1}, {"2147483648", 4, -1},
        {"-2147483648", 4, -1}, {"1.5", 4, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_obj_face_index(c.token, c.vertex_count), c.expected) << '"' << c.token << '"';
    }
}

// One OBJ text per row: either the triangles it must give or the message it must fail with.
TEST(Obj, ReaderCases) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<uint32_t> indices;  // empty: must fail
        const char* message;
    };
    const std::string four = kFourVertices;
    // An n-gon is fanned from its first vertex (quad 0,1,2 / 0,2,3). A two-vertex face is skipped
    // silently while another triangle exists; a file with only short faces fails. A face may name
    // only vertices already read. A w value or colours after x y z are accepted, and 1e40
    // overflows a float and counts as non-finite.
    const Case cases[] = {
        {"quad fan", four + "f 1 2 3 4\n", {0, 1, 2, 0, 2, 3}, nullptr},
        {"negative", four + "f -1 -2 -3\n", {3, 2, 1}, nullptr},
        {"slash forms", four + "f 1/5/7 2//8 3/9\n", {0, 1, 2}, nullptr},
        {"comment after face", four + "f 1 2 3 # note\n", {0, 1, 2}, nullptr},
        {"tabs and CRLF", "\tv 0 0 0\r\n  v\t1 0 0\r\nv 0 1 0\r\n\t f 1 2 3\r\n", {0, 1, 2}, nullptr},
        {"no final line end", four + "f 1 2 3", {0, 1, 2}, nullptr},
        {"two-vertex face skipped", four + "f 1 2\nf 2 3 4\n", {1, 2, 3}, nullptr},
        {"ignored lines", four + "vn 0 0 1\nvt 0 0\no x\ng y\ns 1\nusemtl m\nvp 1\nfo 1 2 3\nf 1 2 3\n", {0, 1, 2}, nullptr},
        {"extra vertex numbers", "v 1 2 3 4\nv 1 2 3 # c\nv 0 0 1 0.5 0.5 0.5\nf 1 2 3\n", {0, 1, 2}, nullptr},
        {"index zero", four + "f 0 1 2\n", {}, "OBJ contains invalid or out-of-range face vertex index: "},
        {"index past count", four + "f 1 2 5\n", {}, "OBJ contains invalid or out-of-range face vertex index: "},
        {"trailing letters", four + "f 1a 2 3\n", {}, "OBJ contains invalid or out-of-range face vertex index: "},
        {"later vertex", "v 0 0 0\nv 1 0 0\nf 1 2 3\nv 0 1 0\n", {}, "OBJ contains invalid or out-of-range face vertex index: "},
        {"two coordinates", "v 1 2\n", {}, "OBJ contains malformed or non-finite vertex coordinates: "},
        {"infinite", "v inf 0 0\n", {}, "OBJ contains malformed or non-finite vertex coordinates: "},
        {"nan", "v 0 nan 0\n", {}, "OBJ contains malformed or non-finite vertex coordinates: "},
        {"overflow", "v 1e40 0 0\n", {}, "OBJ contains malformed or non-finite vertex coordinates: "},
        {"only short face", four + "f 1 2\n", {}, "OBJ contains no valid triangles: "},
        {"empty file", "", {}, "OBJ contains no valid triangles: "},
        {"faces without vertices", "# nothing\nf\n", {}, "OBJ contains no valid triangles: "},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        const auto path = dir / "case.obj";
        write_file(path, c.text);
        TriangleMesh mesh;
        // A position the reader would never produce; failing rows check it survives.
        mesh.positions = {{9, 9, 9}};
        std::string error;
        const bool ok = read_obj(path, mesh, &error);
        if (c.message) {
            EXPECT_FALSE(ok) << c.name;
            // Each failure message ends with the file's path.
            EXPECT_EQ(error, c.message + path.string()) << c.name;
            ASSERT_EQ(mesh.positions.size(), 1u) << c.name << ": a failed read must leave the mesh alone";
        } else {
            ASSERT_TRUE(ok) << c.name << ": " << error;
            EXPECT_EQ(mesh.indices, c.indices) << c.name;
            // The reader produces one normal per position.
            EXPECT_EQ(mesh.normals.size(), mesh.positions.size()) << c.name;
        }
    }
    TriangleMesh mesh;
    std::string error;
    const auto path = dir / "v_values.obj";
    // "v 1 2 3 4" ignores w. The second vertex is file (15, -2.25, 0.5), which maps to (15, -0.5,
    // -2.25) through (x, -z, y).
    write_file(path, "v 1 2 3 4\nv 1.5e1 -2.25 .5 # c\nv 0 0 1\nf 1 2 3\n");
    ASSERT_TRUE(read_obj(path, mesh, &error)) << error;
    // The file's Y-up (x, y, z) is our Z-up (x, -z, y).
    EXPECT_EQ(mesh.positions[0], glm::vec3(1, -3, 2));
    EXPECT_EQ(mesh.positions[1], glm::vec3(15, -0.5f, -2.25f));
    EXPECT_FALSE(read_obj(dir / "missing.obj", mesh, &error));
    EXPECT_EQ(error, "Unable to open OBJ file: " + (dir / "missing.obj").string());
}

TEST(Obj, ReadsIgnoringProcessLocale) {
    // A locale with a decimal comma must not change how "0.5" reads.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // Copied, because the string setlocale returns may be overwritten by later setlocale calls.
    const std::string saved = previous ? previous : "C";
    // Tries two common locales that use a decimal comma and skips if neither is installed.
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "fr_FR.UTF-8")) {
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    }
    ScratchDir dir;
    write_file(dir / "l.obj", "v 0.5 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    TriangleMesh mesh;
    std::string error;
    const bool ok = read_obj(dir / "l.obj", mesh, &error);
    TriangleMesh tri = mesh;
    const bool wrote = ok && write_obj(dir / "w.obj", tri, &error);
    // Restored before any ASSERT, since a failing ASSERT returns and would leave the process
    // locale changed for later tests.
    std::setlocale(LC_NUMERIC, saved.c_str());
    ASSERT_TRUE(ok) << error;
    EXPECT_FLOAT_EQ(mesh.positions[0].x, 0.5f);
    ASSERT_TRUE(wrote) << error;
    // The writer must also print a dot, not a comma.
    EXPECT_NE(read_file(dir / "w.obj").find("v 0.5 0 0\n"), std::string::npos);
}

TEST(Obj, WriterExactText) {
    ScratchDir dir;
    TriangleMesh mesh;
    // A triangle on the ground facing up (+z here) is written in the file's Y-up
    // frame: our (x, y, z) is the file's (x, z, -y), its normal the file's +y.
    mesh.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    mesh.indices = {0, 1, 2, 1};  // the trailing index is neither checked nor written
    mesh.recompute_normals(true);
    std::string error;
    ASSERT_TRUE(write_obj(dir / "sub/dir/tri.obj", mesh, &error)) << error;
    // Vertex (0,1,0) becomes file (0,0,-1), normal +z becomes file +y, and faces pair 1-based
    // v//vn indices.
    EXPECT_EQ(read_file(dir / "sub/dir/tri.obj"),
              "# Quellhaven Liquid / Mesh Export\n"
              "v 0 0 0\nv 1 0 0\nv 0 0 -1\n"
              "vn 0 1 0\nvn 0 1 0\nvn 0 1 0\n"
              "f 1//1 2//2 3//3\n");

    // With two normals for three positions, no vn lines are written and faces become plain "f 1 2
    // 3".
    mesh.normals.pop_back();
    mesh.positions = {{0.5f, -1.23456789e8f, 1e-7f}, {-2, 0, 0}, {0, 0, 1}};
    ASSERT_TRUE(write_obj(dir / "plain.obj", mesh, &error)) << error;
    // Values print with six significant digits in %g form: our y -1.23456789e8 becomes the file's
    // z 1.23457e+08 and our z 1e-7 the file's y 1e-07.
    EXPECT_EQ(read_file(dir / "plain.obj"),
              "# Quellhaven Liquid / Mesh Export\n"
              "v 0.5 1e-07 1.23457e+08\nv -2 0 0\nv 0 1 0\n"
              "f 1 2 3\n");

    mesh.normals.assign(3, glm::vec3(0, 0, NAN));
    ASSERT_TRUE(write_obj(dir / "nan_normals.obj", mesh, &error)) << error;
    // Non-finite normals are dropped instead of being written.
    EXPECT_EQ(read_file(dir / "nan_normals.obj").find("vn"), std::string::npos);
}

TEST(Obj, WriterRefusals) {
    ScratchDir dir;
    struct Case {
        const char* name;
        std::vector<glm::vec3> positions;
        std::vector<uint32_t> indices;
        std::string message;
    };
    // Fewer than three indices counts as empty, like having no positions; index 3 with three
    // vertices is out of range.
    const Case cases[] = {
        {"no positions", {}, {0, 1, 2}, "Cannot export empty mesh to OBJ."},
        {"two indices", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1}, "Cannot export empty mesh to OBJ."},
        {"nan", {{0, 0, 0}, {NAN, 0, 0}, {0, 1, 0}}, {0, 1, 2}, "OBJ export failed: non-finite vertex coordinate."},
        {"index", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 3}, "OBJ export failed: triangle index out of range."},
    };
    for (const Case& c : cases) {
        TriangleMesh mesh;
        mesh.positions = c.positions;
        mesh.indices = c.indices;
        std::string error;
        EXPECT_FALSE(write_obj(dir / "x.obj", mesh, &error)) << c.name;
        EXPECT_EQ(error, c.message) << c.name;
    }
    TriangleMesh mesh = make_icosphere(1.0f, 0);
    // A file in place of a parent folder makes opening the output fail; the writer otherwise
    // creates missing folders, as sub/dir above shows.
    write_file(dir / "blocker", "a file where a folder should be");
    std::string error;
    EXPECT_FALSE(write_obj(dir / "blocker/x.obj", mesh, &error));
    EXPECT_EQ(error, "Failed opening OBJ output: " + (dir / "blocker/x.obj").string());
}

TEST(Obj, ReadsBlenderExport) {
    // Exported by Blender 3.4 with its default axes (a cube with an object transform
    // and a filled hexagon, Y-up, with normals and texture coordinates); the positions
    // Blender reported are recorded beside it in the file's Y-up frame, so they are
    // turned to Blender's own Z-up frame, which is ours.
    const std::string dir = std::string(QH_TEST_DATA_DIR) + "/blender/";
    // The recorded file holds one frame of positions in the file's Y-up frame and the triangle
    // count from its "# triangles" line.
    const test::RecordedFrames recorded = test::read_recorded(dir + "cube_hexagon.obj.expected");
    TriangleMesh mesh;
    std::string error;
    ASSERT_TRUE(read_obj(dir + "cube_hexagon.obj", mesh, &error)) << error;
    ASSERT_EQ(recorded.positions.size(), 1u);
    ASSERT_EQ(mesh.positions.size() * 3, recorded.positions[0].size());
    for (size_t i = 0; i < mesh.positions.size(); ++i) {
        const glm::vec3 file(recorded.positions[0][3 * i], recorded.positions[0][3 * i + 1],
                             recorded.positions[0][3 * i + 2]);
        const glm::vec3 blender(file.x, -file.z, file.y);
        for (int a = 0; a < 3; ++a) EXPECT_NEAR(mesh.positions[i][a], blender[a], 2e-6f) << i;
    }
    // Where Blender placed them: the cube's centre at (1, 2, 3), the hexagon flat at
    // height 0.5 around (-2, 0).
    glm::vec3 centre(0.0f);
    // The first eight vertices are the cube's corners, so their mean is its centre.
    for (size_t i = 0; i < 8; ++i) centre += mesh.positions[i] / 8.0f;
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(centre[a], glm::vec3(1, 2, 3)[a], 1e-5f) << a;
    for (size_t i = 8; i < 14; ++i) {
        EXPECT_NEAR(mesh.positions[i].z, 0.5f, 1e-6f) << i;
        // Each hexagon vertex lies 0.75 from (-2, 0) in the ground plane.
        EXPECT_NEAR(glm::length(glm::vec2(mesh.positions[i]) - glm::vec2(-2, 0)), 0.75f, 1e-5f) << i;
    }
    EXPECT_EQ(int(mesh.indices.size() / 3), recorded.triangles);
    // The hexagon (vertices 8..13 after the cube) is one n-gon fanned from its first vertex.
    const std::vector<uint32_t> hexagon(mesh.indices.end() - 12, mesh.indices.end());
    EXPECT_EQ(hexagon, (std::vector<uint32_t>{8, 9, 10, 8, 10, 11, 8, 11, 12, 8, 12, 13}));
    // Blender's file normals are ignored; ours face the same way for the flat hexagon (up).
    EXPECT_NEAR(mesh.normals[8].z, 1.0f, 1e-6f);
}

TEST(Obj, WrittenFileReadsInIndependentReader) {
    if (std::system("test -x /usr/bin/python3") != 0) GTEST_SKIP() << "/usr/bin/python3 is not installed";
    ScratchDir dir;
    TriangleMesh mesh = make_torus(3.7f, 0.45f, 9, 7);
    // The shift mixes large and tiny magnitudes so that the written text needs both plain and
    // exponent forms.
    for (glm::vec3& p : mesh.positions) p += glm::vec3(-1234.5f, 0.001234f, 5e-6f);
    mesh.recompute_normals(true);
    std::string error;
    ASSERT_TRUE(write_obj(dir / "torus.obj", mesh, &error)) << error;

    // A reader of its own: every line must be a comment, a v/vn with three floats in
    // printf's %g form (Python's own %g gives the same text back) or an f with three
    // v//vn pairs whose two numbers agree; it prints what it understood.
    const std::string script = R"PY(
import sys
v, vn, f = [], [], []
for number, line in enumerate(open(sys.argv[1], newline=''), 1):
    assert line.endswith('\n') and not line.endswith('\r\n'), number
    parts = line.split()
    if parts[0] == '#':
        continue
    if parts[0] in ('v', 'vn'):
        assert len(parts) == 4, number
        assert all('%g' % float(x) == x for x in parts[1:]), line
        (v if parts[0] == 'v' else vn).append([float(x) for x in parts[1:]])
    elif parts[0] == 'f':
        assert len(parts) == 4, number
        tri = []
        for token in parts[1:]:
            a, empty, b = token.split('/')
            assert empty == '' and a == b, token
            tri.append(int(a) - 1)
        f.append(tri)
    else:
        raise SystemExit('unexpected line %d' % number)
assert len(vn) == len(v)
out = open(sys.argv[2], 'w')
out.write('%d %d\n' % (len(v), len(f)))
for p in v: out.write('%r %r %r\n' % tuple(p))
for n in vn: out.write('%r %r %r\n' % tuple(n))
for t in f: out.write('%d %d %d\n' % tuple(t))
)PY";
    write_file(dir / "reader.py", script);
    // Paths are single-quoted for the shell.
    const std::string command = "/usr/bin/python3 '" + (dir / "reader.py").string() + "' '" +
                                (dir / "torus.obj").string() + "' '" + (dir / "parsed.txt").string() + "'";
    // The script exits non-zero on any failed assert or unexpected line.
    ASSERT_EQ(std::system(command.c_str()), 0) << "the independent reader refused our file";

    std::istringstream parsed(read_file(dir / "parsed.txt"));
    parsed.imbue(std::locale::classic());
    size_t vertex_count = 0, face_count = 0;
    // The first line holds the vertex and face counts.
    parsed >> vertex_count >> face_count;
    ASSERT_EQ(vertex_count, mesh.positions.size());
    ASSERT_EQ(face_count, mesh.indices.size() / 3);
    // The file is Y-up: it holds our (x, z, -y).
    for (const glm::vec3& p : mesh.positions) {
        double x, y, z;
        parsed >> x >> y >> z;
        // Six significant digits.
        EXPECT_NEAR(x, p.x, std::abs(p.x) * 5e-6 + 1e-30);
        // Six significant digits allow a relative error of 5e-6; the 1e-30 keeps the bound
        // positive for zero coordinates.
        EXPECT_NEAR(y, p.z, std::abs(p.z) * 5e-6 + 1e-30);
        EXPECT_NEAR(z, -p.y, std::abs(p.y) * 5e-6 + 1e-30);
    }
    for (const glm::vec3& n : mesh.normals) {
        double x, y, z;
        parsed >> x >> y >> z;
        // Written normals must still be unit length to within 1e-5.
        EXPECT_NEAR(std::sqrt(x * x + y * y + z * z), 1.0, 1e-5);
        EXPECT_NEAR(x, n.x, 5e-6);
        EXPECT_NEAR(y, n.z, 5e-6);
        EXPECT_NEAR(z, -n.y, 5e-6);
    }
    for (size_t k = 0; k < mesh.indices.size(); ++k) {
        uint32_t index;
        // The script converted each face index to 0-based, so it compares directly with the mesh
        // indices.
        parsed >> index;
        ASSERT_EQ(index, mesh.indices[k]) << k;
    }
}

}  // namespace
}  // namespace qh::io
