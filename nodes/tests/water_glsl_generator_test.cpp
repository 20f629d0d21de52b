/*
 * Tests the water shader generator, which turns a ShaderGraph into fragment GLSL text. Preset
 * graphs must match golden files in both the mesh and ssfr variants, and the default graph's node
 * order and exact lines are pinned down. The two variants may differ only in their set-up code.
 * Float and vec3 literals must print the same way in any C locale. Input resolution converts
 * between float and vec3, each node type emits a fixed block, and cycles or a missing output node
 * fall back to a fixed body. Helpers read files, split text into lines, grep for lines and cut out
 * the node code that follows the shared-terms marker. Fixture provides an empty graph with only an
 * output node.
 */
#include "nodes/water_glsl_generator.h"

#include <gtest/gtest.h>

#include <clocale>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace qh::nodes {
namespace {

std::string read_text(const std::string& path) {
    // Binary mode compares line endings byte for byte. A missing file reads as an empty string,
    // which the ASSERT in the golden test reports.
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline strips each '\n'. A final line without a newline is still kept.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Lines containing `needle`, in order.
std::vector<std::string> grep(const std::string& text, const std::string& needle) {
    std::vector<std::string> out;
    for (const std::string& line : lines_of(text)) {
        if (line.find(needle) != std::string::npos) out.push_back(line);
    }
    return out;
}

// The node code between the shared surface terms and the closing brace.
std::string body_after_shared_terms(const std::string& text) {
    // The marker is the last shared-term line followed by a blank line. If it is absent the result
    // is empty, so the comparisons fail cleanly instead of indexing out of range.
    const std::string marker = "    float qh_depth_norm = clamp(qh_depth * 0.45, 0.0, 1.0);\n\n";
    const size_t at = text.find(marker);
    return at == std::string::npos ? std::string() : text.substr(at + marker.size());
}

// This is the expected tail when no shaded output is written: a flat water colour and a view-space
// normal taken from the world normal.
const char* const kFallbackBody =
    "    out_color = vec4(0.08, 0.45, 0.60, 0.92);\n"
    "    out_normal_id = vec4(qh_safe_nrm(mat3(u.view) * qh_wnrm, vec3(0.0, 0.0, 1.0)) * 0.5 + 0.5, 1.0);\n"
    "}\n";

// The four presets in both variants, against texts checked line by line when written.
TEST(WaterGlslGenerator, PresetGoldenTexts) {
    // Four presets times two variants gives eight files, named water_preset<N>_<variant>.frag
    // under QH_TEST_DATA_DIR.
    for (int preset = 0; preset < 4; ++preset) {
        ShaderGraph graph;
        graph.build_preset(preset);
        for (const char* variant : {"mesh", "ssfr"}) {
            const std::string path = std::string(QH_TEST_DATA_DIR) + "/water_preset" + std::to_string(preset) +
                                     "_" + variant + ".frag";
            const std::string expected = read_text(path);
            ASSERT_FALSE(expected.empty()) << path;
            const std::string actual =
                std::string(variant) == "mesh" ? graph.generate_mesh_glsl() : graph.generate_ssfr_glsl();
            EXPECT_EQ(actual, expected) << path;
        }
    }
}

TEST(WaterGlslGenerator, DefaultGraphOrderAndNodeCode) {
    const ShaderGraph graph;
    // order is pre-filled with 99 to check that topological_order replaces the vector's contents
    // rather than appending to it.
    std::vector<int32_t> order{99};
    ASSERT_TRUE(topological_order(graph, order));
    // Node 4 comes before node 2, and node 5 after node 4, because each node follows the nodes
    // whose outputs it reads. The output node, 6, comes last.
    EXPECT_EQ(order, (std::vector<int32_t>{1, 4, 2, 3, 5, 6}));

    const std::string text = graph.generate_mesh_glsl();
    const std::vector<std::string> body = lines_of(body_after_shared_terms(text));
    ASSERT_GE(body.size(), 13u);
    // Each output socket becomes a variable named n<id>_o<index>. Node 1 republishes the seven
    // shared surface terms, and each later line reads only variables declared above it.
    const char* const expected[] = {
        "    vec3 n1_o0 = qh_wnrm;",
        "    vec3 n1_o1 = qh_wpos;",
        "    vec3 n1_o2 = qh_vel;",
        "    float n1_o3 = qh_foam;",
        "    float n1_o4 = qh_fresnel;",
        "    float n1_o5 = qh_ndotl;",
        "    float n1_o6 = qh_depth_norm;",
        "    float n4_o0 = qh_flow_voronoi_foam(qh_wpos, qh_vel, u.style0.x, max(3.800000, 0.25));",
        "    vec3 n2_o0 = qh_flow_advect_normal(qh_wpos, n1_o0, qh_vel, u.style0.x, 0.480000, 3.400000);",
        "    float ramp_t_3 = clamp((n1_o5 - 0.080000) / max(0.701000, 0.001), 0.0, 0.999);",
        "    ramp_t_3 = floor(ramp_t_3 * 3.000000 + 0.35) / 3.000000;",
        ("    vec3 n3_o0 = mix(vec3(0.055000, 0.145000, 0.365000), vec3(0.085000, 0.625000, 0.720000), "
         "clamp(ramp_t_3, 0.0, 1.0));"),
        "    float n5_o0 = (n1_o3 * n4_o0);",
        "    vec3 out_n = qh_safe_nrm(n2_o0, qh_wnrm);",
    };
    for (size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(body[i], expected[i]) << i;
    // The output node's roughness is written through clamp(.., 0.02, 1.0) whether it is linked or
    // a literal.
    EXPECT_EQ(grep(text, "float rgh")[0], "    float rgh = clamp(0.420000, 0.02, 1.0);");
    EXPECT_EQ(grep(text, "float fm")[0], "    float fm = clamp(n5_o0, 0.0, 1.0);");
    // Index 1 picks out the second surf_col += line. In the default graph it adds nothing.
    EXPECT_EQ(grep(text, "surf_col += ")[1], "    surf_col += vec3(0.0);");
    EXPECT_EQ(grep(text, "vec3 refr_lit")[0],
              "    vec3 refr_lit = bg_col_o * beer_o + n3_o0 * (caust_o * 0.38) * beer_o;");
}

TEST(WaterGlslGenerator, VariantsDifferInSetUpOnly) {
    const ShaderGraph graph;
    const std::string mesh = graph.generate_mesh_glsl();
    const std::string ssfr = graph.generate_ssfr_glsl();
    // The mesh variant has no discard, no depth write and no depth reconstruction, but it branches
    // on flags0. The ssfr variant has the reverse.
    EXPECT_EQ(mesh.find("discard"), std::string::npos);
    EXPECT_EQ(mesh.find("gl_FragDepth"), std::string::npos);
    EXPECT_EQ(mesh.find("reconstruct_view_pos"), std::string::npos);
    EXPECT_NE(mesh.find("    if (u.flags0.x == 0) {\n"), std::string::npos);
    EXPECT_NE(ssfr.find("    if (d0 <= 0.0) { discard; }\n"), std::string::npos);
    EXPECT_NE(ssfr.find("    gl_FragDepth = qh_surf_z;\n"), std::string::npos);
    EXPECT_EQ(ssfr.find("flags0"), std::string::npos);
    // The node code after the shared terms must be identical, so the two variants differ only in
    // their set-up.
    EXPECT_EQ(body_after_shared_terms(mesh), body_after_shared_terms(ssfr));
    // rfind starting at position 0 can only match at 0, so this checks that the text begins with
    // the exact header and includes.
    EXPECT_EQ(mesh.rfind("#version 460\n\n#extension GL_GOOGLE_include_directive : require\n"
                         "#include \"render/water_pbr.glsl\"\n#include \"stylized/stylized_water.glsl\"\n\n",
                         0),
              0u);
}

TEST(WaterGlslGenerator, Literals) {
    struct Case {
        float value;
        const char* text;
    };
    // Literals are printed in fixed notation with six decimals. 1e-7 rounds to 0.000000, and NaN
    // and both infinities are also written as 0.000000 so the GLSL stays valid.
    const Case cases[] = {
        {0.5f, "0.500000"},
        {3.0f, "3.000000"},
        {-1.25f, "-1.250000"},
        {0.08f, "0.080000"},
        {1234567.0f, "1234567.000000"},
        {1e-7f, "0.000000"},
        {std::numeric_limits<float>::quiet_NaN(), "0.000000"},
        {std::numeric_limits<float>::infinity(), "0.000000"},
        {-std::numeric_limits<float>::infinity(), "0.000000"},
    };
    for (const Case& c : cases) EXPECT_EQ(glsl_float(c.value), c.text) << c.value;
    EXPECT_EQ(glsl_vec3({0.1f, std::numeric_limits<float>::quiet_NaN(), 2.0f}), "vec3(0.100000, 0.000000, 2.000000)");
    EXPECT_EQ(socket_var_name(3, 0), "n3_o0");
    EXPECT_EQ(socket_var_name(12, 6), "n12_o6");
    EXPECT_EQ(socket_var_name(-1, 0), "n4294967295_o0");  // ids print unsigned
}

TEST(WaterGlslGenerator, LiteralsIgnoreCommaDecimalLocale) {
    // The current locale is saved so it can be restored. de_DE uses a comma as the decimal
    // separator, which must not reach the generated GLSL.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) {
        GTEST_SKIP() << "locale de_DE.UTF-8 is not installed (generate it with localedef)";
    }
    const std::string text = glsl_vec3({0.5f, 1.25f, 2.0f});
    ShaderGraph graph;
    const std::string mesh = graph.generate_mesh_glsl();
    // The locale is restored before the checks, so no later test runs in the comma locale.
    std::setlocale(LC_ALL, previous.c_str());
    EXPECT_EQ(text, "vec3(0.500000, 1.250000, 2.000000)");
    // 0.701000 is the ramp width literal from the default graph, so it must still use a dot.
    EXPECT_NE(mesh.find("0.701000"), std::string::npos);
}

// A small graph: one node of `type` feeding the output's base colour, roughness or
// foam input, with every node block of interest reachable from a table.
struct Fixture {
    ShaderGraph graph;
    int32_t output = 0;
    Fixture() {
        // The default graph is cleared and ids restart, so the output becomes node 1 and added
        // nodes get 2, 3 and so on. The expected variable names depend on this numbering.
        graph.nodes.clear();
        graph.links.clear();
        graph.next_node_id = 1;
        graph.next_link_id = 1;
        output = graph.add_node(ShaderNodeType::WaterMaterialOutput, {0, 0});
    }
    int32_t add(ShaderNodeType type) { return graph.add_node(type, {0, 0}); }
    std::string body() const { return body_after_shared_terms(graph.generate_mesh_glsl()); }
};

TEST(WaterGlslGenerator, InputResolutionConvertsKinds) {
    Fixture f;
    const int32_t value = f.add(ShaderNodeType::ValueConstant);  // 2
    const int32_t color = f.add(ShaderNodeType::ColorConstant);  // 3
    const int32_t mix = f.add(ShaderNodeType::MixColor);         // 4
    const int32_t math = f.add(ShaderNodeType::Math);            // 5
    // connect takes a source node and output socket, then a target node and input socket.
    ASSERT_TRUE(f.graph.connect(value, 0, mix, 1));               // float into a vec3 input
    ASSERT_TRUE(f.graph.connect(color, 0, math, 0));              // vec3 into a float input
    ASSERT_TRUE(f.graph.connect(color, 0, mix, 0));
    ASSERT_TRUE(f.graph.connect(mix, 0, f.output, 0));

    // A float feeding a vec3 input is widened with vec3(). A vec3 read as a float is averaged
    // through dot with vec3(0.333333).
    EXPECT_EQ(resolve_input(f.graph, mix, 1, SocketKind::Vec3, "fb"), "vec3(n2_o0)");
    EXPECT_EQ(resolve_input(f.graph, math, 0, SocketKind::Float, "fb"), "dot(n3_o0, vec3(0.333333))");
    // The conversion follows the kind the caller asks for, not the socket's own kind: the colour
    // link into mix input 0 is read as a float.
    EXPECT_EQ(resolve_input(f.graph, mix, 0, SocketKind::Float, "fb"), "dot(n3_o0, vec3(0.333333))");
    EXPECT_EQ(resolve_input(f.graph, mix, 2, SocketKind::Vec3, "fb"), "fb");  // unlinked
    // When the kinds match, the source variable name passes through unchanged.
    EXPECT_EQ(resolve_input(f.graph, f.output, 0, SocketKind::Vec3, "fb"), "n4_o0");

    // Links from a missing node or an output index outside the table fall back.
    f.graph.links.push_back({50, 77, 0, math, 1});
    f.graph.links.push_back({51, value, 3, f.output, 2});
    EXPECT_EQ(resolve_input(f.graph, math, 1, SocketKind::Float, "0.7"), "0.7");
    EXPECT_EQ(resolve_input(f.graph, f.output, 2, SocketKind::Float, "0.25"), "0.25");

    const std::string body = f.body();
    // In the emitted mix, input 0 is the factor, input 1 the first colour and input 2 the second
    // colour, which is unlinked here and prints its default.
    EXPECT_NE(body.find("    vec3 n4_o0 = mix(vec3(n2_o0), vec3(0.920000, 0.960000, 1.000000), "
                        "clamp(dot(n3_o0, vec3(0.333333)), 0.0, 1.0));\n"),
              std::string::npos);
    EXPECT_NE(body.find("    float n5_o0 = (dot(n3_o0, vec3(0.333333)) * 0.700000);\n"), std::string::npos);
    // The link with a bad socket on the roughness input is ignored, so the body writes the literal
    // instead.
    EXPECT_NE(body.find("    float rgh = clamp(0.250000, 0.02, 1.0);\n"), std::string::npos);
}

TEST(WaterGlslGenerator, NodeBlocks) {
    struct Case {
        const char* what;
        ShaderNodeType type;
        int32_t op;
        float value_a, value_b;
        const char* line;  // expected somewhere in the body
        const char* absent;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // For ColorRamp, op is the band count: 1 writes no floor line and 2 quantises into two bands.
    // Reversed stops are ordered so the lower one comes first, and equal stops give the 0.001
    // width. For Math, op 9 is outside the listed ops and emits the subtract form.
    const Case cases[] = {
        {"ramp op 1: no band line", ShaderNodeType::ColorRamp, 1, 0.15f, 0.78f,
         "    float ramp_t_2 = clamp((0.5 - 0.150000) / max(0.631000, 0.001), 0.0, 0.999);", "floor("},
        {"ramp op 2", ShaderNodeType::ColorRamp, 2, 0.15f, 0.78f,
         "    ramp_t_2 = floor(ramp_t_2 * 2.000000 + 0.35) / 2.000000;", nullptr},
        {"ramp stops reversed", ShaderNodeType::ColorRamp, 0, 0.9f, 0.2f,
         "    float ramp_t_2 = clamp((0.5 - 0.200000) / max(0.700000, 0.001), 0.0, 0.999);", nullptr},
        {"ramp stops equal", ShaderNodeType::ColorRamp, 0, 0.4f, 0.4f,
         "    float ramp_t_2 = clamp((0.5 - 0.400000) / max(0.001000, 0.001), 0.0, 0.999);", nullptr},
        {"math add", ShaderNodeType::Math, 0, 1.0f, 2.0f, "    float n2_o0 = (1.000000 + 2.000000);", nullptr},
        {"math smoothstep", ShaderNodeType::Math, 2, 1.0f, 2.0f,
         "    float n2_o0 = smoothstep(min(2.000000, 0.95), max(2.000000 + 0.25, 1.0), 1.000000);", nullptr},
        {"math step", ShaderNodeType::Math, 3, 1.0f, 2.0f, "    float n2_o0 = step(2.000000, 1.000000);", nullptr},
        {"math power", ShaderNodeType::Math, 4, 1.0f, 2.0f,
         "    float n2_o0 = pow(max(1.000000, 0.0), clamp(2.000000, 0.05, 12.0));", nullptr},
        {"math subtract", ShaderNodeType::Math, 5, 1.0f, 2.0f, "    float n2_o0 = (1.000000 - 2.000000);", nullptr},
        {"math op 9 subtracts", ShaderNodeType::Math, 9, 1.0f, 2.0f, "    float n2_o0 = (1.000000 - 2.000000);",
         nullptr},
        {"value NaN prints 0", ShaderNodeType::ValueConstant, 0, nan, 0.0f, "    float n2_o0 = 0.000000;", nullptr},
        {"voronoi small scale", ShaderNodeType::VoronoiFoam, 0, 0.1f, 0.0f,
         "    float n2_o0 = qh_flow_voronoi_foam(qh_wpos, qh_vel, u.style0.x, max(0.250000, 0.25));", nullptr},
        {"advect small scale", ShaderNodeType::FlowAdvectNormal, 0, 0.3f, 0.1f,
         "    vec3 n2_o0 = qh_flow_advect_normal(qh_wpos, qh_wnrm, qh_vel, u.style0.x, 0.300000, 0.200000);",
         nullptr},
        {"color constant", ShaderNodeType::ColorConstant, 0, 0.0f, 0.0f,
         "    vec3 n2_o0 = vec3(0.080000, 0.480000, 0.620000);", nullptr},
        {"unknown type writes nothing", static_cast<ShaderNodeType>(20), 0, 0.0f, 0.0f,
         "    vec3 out_n = qh_safe_nrm(qh_wnrm, qh_wnrm);", "n2_o0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        const int32_t id = f.add(c.type);
        ShaderNode* node = f.graph.find_node(id);
        // The node's fields are set through the pointer before the body is generated, and no node
        // is added in between.
        node->op = c.op;
        node->value_a = c.value_a;
        node->value_b = c.value_b;
        const std::string body = f.body();
        // The "\n" is appended so the whole line must match, not just a prefix of it.
        EXPECT_NE(body.find(std::string(c.line) + "\n"), std::string::npos) << body;
        if (c.absent) {
            EXPECT_EQ(body.find(c.absent), std::string::npos);
        }
    }
}

TEST(WaterGlslGenerator, CyclesAndMissingOutputUseTheFallback) {
    // A cycle built around the editing rules: no node code at all.
    ShaderGraph cyclic;
    // A link from the output (6) back into node 1, and one from node 5 back into node 4, close
    // cycles. topological_order then fails and no node code is written.
    cyclic.links.push_back({20, 6, 0, 1, 0});
    cyclic.links.push_back({21, 5, 0, 4, 0});
    std::vector<int32_t> order;
    EXPECT_FALSE(topological_order(cyclic, order));
    EXPECT_EQ(body_after_shared_terms(cyclic.generate_mesh_glsl()), kFallbackBody);
    EXPECT_EQ(body_after_shared_terms(cyclic.generate_ssfr_glsl()), kFallbackBody);

    // Without an output node the other blocks are written, then the fallback.
    ShaderGraph no_output;
    // Erasing the sixth stored node removes the output node. The other blocks are still written,
    // followed by the fallback body.
    no_output.nodes.erase(no_output.nodes.begin() + 5);
    const std::string body = body_after_shared_terms(no_output.generate_mesh_glsl());
    EXPECT_NE(body.find("    float n5_o0 = (n1_o3 * n4_o0);\n"), std::string::npos);
    // Compares only the tail, after the node blocks.
    EXPECT_EQ(body.substr(body.size() - std::string(kFallbackBody).size()), kFallbackBody);

    // A second output node (only possible around the editing rules) writes nothing.
    ShaderGraph two_outputs;
    ShaderNode extra = two_outputs.nodes[5];
    // A copy of the output node with a new id. Only one output node gets a shaded block, so there
    // is a single out_n line.
    extra.id = 40;
    two_outputs.nodes.push_back(extra);
    const std::string text = two_outputs.generate_mesh_glsl();
    EXPECT_EQ(grep(text, "vec3 out_n =").size(), 1u);
    EXPECT_EQ(grep(text, "out_color = ").size(), 2u);  // the flat colour and the shaded one
    // Links whose ends are missing do not count in the order.
    ShaderGraph dangling;
    // One link targets missing node 99 and one comes from missing node 98. Neither adds an edge,
    // so the order matches the default graph.
    dangling.links.push_back({30, 1, 0, 99, 0});
    dangling.links.push_back({31, 98, 0, 2, 1});
    EXPECT_TRUE(topological_order(dangling, order));
    EXPECT_EQ(order, (std::vector<int32_t>{1, 4, 2, 3, 5, 6}));
}

}  // namespace
}  // namespace qh::nodes
