// Contents
//   1. Numbers and the light
//   2. The Cycles XML scene
//   3. The Blender script
//   4. Writing the folder

#include "interchange/cycles_bridge.h"

#include <algorithm>
#include <cmath>
#include <locale>
#include <sstream>
#include <system_error>

#include "interchange/vdb_atlas.h"
#include "io/file_replace.h"
#include "io/mesh/mesh.h"
#include "io/mesh/obj.h"
#include "render/offline_tracer.h"
#include "sim/grid/cpu_sparse_atlas.h"

namespace qh::render {

namespace fs = std::filesystem;

// ---- 1. Numbers and the light ------------------------------------------------------

namespace {

// Text streams with '.' as decimal point whatever the process locale is; floats in
// the stream's default form (six significant digits, trailing zeros dropped).
std::ostringstream classic_stream() {
    std::ostringstream out;
    // Every text built here starts from this stream. XML attributes and Python literals therefore
    // get '.' decimals even under a process locale that would print a comma.
    out.imbue(std::locale::classic());
    return out;
}

// The XML scene (in radians) and the script (in degrees) both read the field of view through this,
// so the two agree; a request of 200 becomes 160 and 2 becomes 5.
float clamped_fov_degrees(const OfflineRenderParams& request) {
    return std::clamp(request.fov_deg, 5.0f, 160.0f);
}

// Gives the light as a unit direction. A vector whose squared length is at most 1e-8 (length up to
// 1e-4) is replaced by a fixed direction. 1.0234 is 0.55² + 0.45² + 0.72², so that fallback comes
// out unit length. Example: (0, 0, 2) has squared length 4 and becomes (0, 0, 1).
glm::vec3 light_direction(const OfflineRenderParams& request) {
    const glm::vec3 d = request.light_dir;
    const float length_squared = d.x * d.x + d.y * d.y + d.z * d.z;
    if (length_squared > 1e-8f) return d / std::sqrt(length_squared);
    return glm::vec3(0.55f, -0.45f, 0.72f) / std::sqrt(1.0234f);
}

// Space-separated form for XML attributes such as translate, dir and the colours; (1, 0.5, 2)
// prints as "1 0.5 2".
std::string triple(glm::vec3 v) {
    std::ostringstream out = classic_stream();
    out << v.x << ' ' << v.y << ' ' << v.z;
    return out.str();
}

// Comma-separated form for the script's Vector((...)) and tuple literals; (1, 0.5, 2) prints as
// "1, 0.5, 2".
std::string comma_triple(glm::vec3 v) {
    std::ostringstream out = classic_stream();
    out << v.x << ", " << v.y << ", " << v.z;
    return out.str();
}

// A Blender colour socket's value: the three channels and alpha 1.
std::string rgba(glm::vec3 v) {
    std::ostringstream out = classic_stream();
    out << '(' << v.x << ", " << v.y << ", " << v.z << ", 1.0)";
    return out.str();
}

// Our sun as a Blender sun lamp: the tracer lights a diffuse surface with albedo x
// cosine x kSunColor, Blender with albedo / pi x cosine x strength x colour, so the
// strength is pi x the brightest channel and the colour the ratios to it.
float sun_strength() { return 3.14159265f * std::max({kSunColor.r, kSunColor.g, kSunColor.b}); }
// Dividing by the same maximum as sun_strength keeps energy x colour equal to pi x kSunColor, the
// value the XML light gets directly. A colour of (3, 2, 1) would give energy 9.42 and colour (1,
// 0.667, 0.333).
glm::vec3 sun_color() { return kSunColor / std::max({kSunColor.r, kSunColor.g, kSunColor.b}); }

// The smoke-and-fire material the imported volume gets (see the script's comment).
void write_volume_material(std::ostringstream& out, const OfflineRenderParams& request) {
    // The emitted Python uses clear_material_nodes and scene from the script's preamble. It must
    // also come after the volume import, because its closing loop only reaches volume objects that
    // already exist.
    out << "# The gas: a Principled Volume reading the density and temperature grids. Our\n"
           "# temperature t (0.." << kFireMaxTemperature << ") stands for " << kFireBaseKelvin << " + "
        << kFireKelvinPerUnit << " t kelvin and its glow fades in over the first\n"
           "# " << kFireBaseKelvin << " K; Blender would read the grid as t x 1000 K, so the kelvin come in through\n"
           "# the Temperature socket and the fade through the Blackbody Tint.\n";
    out << "pyro = bpy.data.materials.new('QuellhavenPyro')\n"
           "pyro_output = clear_material_nodes(pyro)\n"
           "pn, pl = pyro.node_tree.nodes, pyro.node_tree.links\n"
           "volume = pn.new('ShaderNodeVolumePrincipled')\n";
    out << "volume.inputs['Color'].default_value = " << rgba(kScatterColor) << "\n";
    out << "volume.inputs['Density'].default_value = " << request.volume_density << "\n";
    // An empty Temperature Attribute stops the node from reading the grid itself. Its Temperature
    // socket is fed by the kelvin node linked below instead.
    out << "volume.inputs['Density Attribute'].default_value = 'density'\n"
           "volume.inputs['Temperature Attribute'].default_value = ''\n";
    out << "volume.inputs['Blackbody Intensity'].default_value = "
        << request.fire_emission * kBlackbodyIntensityPerFireEmission << "\n";
    out << "grid = pn.new('ShaderNodeAttribute')\n"
           "grid.attribute_name = 'temperature'\n"
           "kelvin = pn.new('ShaderNodeMath')\n"
           "kelvin.operation = 'MULTIPLY_ADD'\n";
    // MULTIPLY_ADD gives input0 x input1 + input2. With the grid value on input 0, the output is
    // kFireBaseKelvin + kFireKelvinPerUnit x t, the mapping the XML comment states.
    out << "kelvin.inputs[1].default_value = " << kFireKelvinPerUnit << "\n";
    out << "kelvin.inputs[2].default_value = " << kFireBaseKelvin << "\n";
    out << "fade = pn.new('ShaderNodeMapRange')\n"
           "fade.interpolation_type = 'SMOOTHSTEP'\n"
           "fade.clamp = True\n";
    // Map Range keeps its default From Min 0 and To range 0..1. The tint therefore rises smoothly
    // from 0 at t = 0 to 1 where the kelvin above the base equals the base itself. For example, a
    // base of 700 with 3200 per unit gives From Max 0.21875, and larger t stays at 1 through the
    // clamp.
    out << "fade.inputs['From Max'].default_value = " << kFireBaseKelvin / kFireKelvinPerUnit << "\n";
    // The attribute's Fac output feeds both the kelvin and the fade. The material then goes to
    // every VOLUME object in the scene; the script starts from an empty factory scene, so that is
    // the imported volume.
    out << "pl.new(grid.outputs['Fac'], kelvin.inputs[0])\n"
           "pl.new(kelvin.outputs['Value'], volume.inputs['Temperature'])\n"
           "pl.new(grid.outputs['Fac'], fade.inputs['Value'])\n"
           "pl.new(fade.outputs['Result'], volume.inputs['Blackbody Tint'])\n"
           "pl.new(volume.outputs['Volume'], pyro_output.inputs['Volume'])\n"
           "for obj in scene.objects:\n"
           "    if obj.type == 'VOLUME':\n"
           "        obj.data.materials.clear()\n"
           "        obj.data.materials.append(pyro)\n";
}

// The liquid's material: our tracer's water (see the script's comment).
void write_water_material(std::ostringstream& out, const OfflineRenderParams& request) {
    out << "# The water: a clear dielectric of our refractive index that absorbs inside as our\n"
           "# tracer does (what deep_color lacks, water_absorption x 0.45 per unit length). Neither\n"
           "# renderer finds the sun's caustics: what lies under the water gets the sky through it.\n";
    // The glass distribution is set inside try because a build whose enum lacks 'SHARP' raises
    // TypeError there. Roughness 0 still leaves that build a sharp surface.
    out << "water = bpy.data.materials.new('QuellhavenWater')\n"
           "water_output = clear_material_nodes(water)\n"
           "wn, wl = water.node_tree.nodes, water.node_tree.links\n"
           "glass = wn.new('ShaderNodeBsdfGlass')\n"
           "glass.inputs['Color'].default_value = (1.0, 1.0, 1.0, 1.0)\n"
           "glass.inputs['Roughness'].default_value = 0.0\n"
           "try:\n"
           "    glass.distribution = 'SHARP'\n"
           "except TypeError:\n"
           "    pass\n";
    // The IOR has a floor of 1.05, the same floor as the XML's water shader; a requested 1.0 is
    // written as 1.05.
    out << "glass.inputs['IOR'].default_value = " << std::max(1.05f, request.ior) << "\n";
    out << "absorption = wn.new('ShaderNodeVolumeAbsorption')\n";
    out << "absorption.inputs['Color'].default_value = " << rgba(request.deep_color) << "\n";
    // The absorption density is water_absorption x 0.45; 2.0 is written as 0.9.
    out << "absorption.inputs['Density'].default_value = " << request.water_absorption * 0.45f << "\n";
    // The glass becomes the surface and the absorption the volume of one material. It is assigned
    // to the mesh objects selected at this point, which are the ones the OBJ import just before
    // left selected.
    out << "wl.new(glass.outputs['BSDF'], water_output.inputs['Surface'])\n"
           "wl.new(absorption.outputs['Volume'], water_output.inputs['Volume'])\n"
           "for obj in bpy.context.selected_objects:\n"
           "    if obj.type == 'MESH':\n"
           "        obj.data.materials.clear()\n"
           "        obj.data.materials.append(water)\n";
}

}  // namespace

// ---- 2. The Cycles XML scene -----------------------------------------------------------

std::string cycles_scene_text(const OfflineRenderParams& request, bool with_mesh, bool with_volume) {
    // 0.017453292 is pi / 180, so 60 degrees becomes 1.0472 radians. The XML camera is placed by
    // translation alone; only the script uses camera_target.
    const float fov_rad = clamped_fov_degrees(request) * 0.017453292f;
    std::ostringstream out = classic_stream();
    out << "<cycles>\n";
    out << "  <transform translate=\"" << triple(request.camera_pos) << "\">\n";
    out << "    <camera width=\"" << request.width << "\" height=\"" << request.height << "\" fov=\""
        << fov_rad << "\" />\n";
    out << "  </transform>\n";
    out << "  <background>\n";
    out << "    <!-- our sky: nadir to zenith colour by (clamp(0.5 z + 0.5))^" << kSkyCurve
        << " of the view direction -->\n";
    out << "    <texture_coordinate name=\"view\" />\n";
    out << "    <separate_xyz name=\"view_xyz\" />\n";
    // height = clamp(0.5 z + 0.5) maps the view's z from -1..1 onto 0..1. Straight down gives 0
    // (the nadir colour), horizontal 0.5 and straight up 1. curve raises that to kSkyCurve before
    // it mixes the two colours.
    out << "    <math name=\"height\" math_type=\"multiply_add\" value2=\"0.5\" value3=\"0.5\" use_clamp=\"true\" />\n";
    out << "    <math name=\"curve\" math_type=\"power\" value2=\"" << kSkyCurve << "\" />\n";
    out << "    <mix name=\"sky\" mix_type=\"mix\" color1=\"" << triple(kSkyNadir) << "\" color2=\""
        << triple(kSkyZenith) << "\" />\n";
    out << "    <background name=\"bg\" strength=\"1.0\" />\n";
    out << "    <connect from=\"view generated\" to=\"view_xyz vector\" />\n";
    out << "    <connect from=\"view_xyz z\" to=\"height value1\" />\n";
    out << "    <connect from=\"height value\" to=\"curve value1\" />\n";
    out << "    <connect from=\"curve value\" to=\"sky fac\" />\n";
    out << "    <connect from=\"sky color\" to=\"bg color\" />\n";
    out << "    <connect from=\"bg background\" to=\"output surface\" />\n";
    out << "  </background>\n";
    out << "  <!-- one sun shining along -light_direction " << triple(light_direction(request)) << " -->\n";
    // The dir is the negated light direction, and the per-channel strength pi x kSunColor is the
    // product the script splits into energy and colour. 0.00918043 rad is the script's 0.526
    // degrees.
    out << "  <light light_type=\"distant\" dir=\"" << triple(-light_direction(request)) << "\" strength=\""
        << triple(3.14159265f * kSunColor) << "\" angle=\"0.00918043\" />\n";
    out << "  <shader name=\"ground\">\n";
    out << "    <texture_coordinate name=\"coords\" />\n";
    out << "    <checker_texture name=\"checker\" scale=\"" << kGroundCheckerScale << "\" color1=\""
        << triple(kGroundDark) << "\" color2=\"" << triple(kGroundLight) << "\" />\n";
    out << "    <diffuse_bsdf name=\"diffuse\" />\n";
    out << "    <connect from=\"coords object\" to=\"checker vector\" />\n";
    out << "    <connect from=\"checker color\" to=\"diffuse color\" />\n";
    out << "    <connect from=\"diffuse bsdf\" to=\"output surface\" />\n";
    out << "  </shader>\n";
    out << "  <state shader=\"ground\">\n";
    // A 200 x 200 quad at z = 0 centred on the origin, with the same corners as the script's
    // ground mesh.
    out << "    <mesh P=\"-100 -100 0  100 -100 0  100 100 0  -100 100 0\" nverts=\"4\" verts=\"0 1 2 3\" />\n";
    out << "  </state>\n";
    out << "  <shader name=\"water_dielectric\">\n";
    // shallow_color tints the base, and the IOR gets the same 1.05 floor as the script's glass.
    out << "    <principled_bsdf name=\"bsdf\" base_color=\"" << triple(request.shallow_color)
        << "\" roughness=\"0.02\" ior=\"" << std::max(1.05f, request.ior) << "\" transmission_weight=\"1.0\" />\n";
    out << "    <connect from=\"bsdf bsdf\" to=\"output surface\" />\n";
    out << "  </shader>\n";
    out << "  <shader name=\"pyro_volume\">\n";
    // The script builds the temperature in kelvin from the grid; the comment says how.
    out << "    <!-- temperature grid t stands for " << kFireBaseKelvin << " + " << kFireKelvinPerUnit
        << " t kelvin -->\n";
    // Density and blackbody intensity are the same products the script writes. No grid attributes
    // are wired here; the temperature mapping appears only as the comment above.
    out << "    <principled_volume name=\"vol\" color=\"" << triple(kScatterColor) << "\" density=\""
        << request.volume_density << "\" blackbody_intensity=\""
        << request.fire_emission * kBlackbodyIntensityPerFireEmission << "\" />\n";
    out << "    <connect from=\"vol volume\" to=\"output volume\" />\n";
    out << "  </shader>\n";
    // The data files appear only as comments naming them; nothing in the XML loads them.
    if (with_mesh) out << "  <!-- Liquid surface mesh exported to " << kCyclesMeshFile << " -->\n";
    if (with_volume) out << "  <!-- Sparse OpenVDB exported to " << kCyclesVolumeFile << " -->\n";
    out << "</cycles>\n";
    return out.str();
}

// ---- 3. The Blender script ---------------------------------------------------------------

std::string cycles_script_text(const OfflineRenderParams& request, bool with_mesh, bool with_volume) {
    // The preamble defines clear_material_nodes and scene, which the two material writers use
    // later. It also resets Blender to an empty factory scene, so only the objects built here
    // exist.
    std::ostringstream out = classic_stream();
    out << "# Auto-generated by Quellhaven Cycles + OpenImageDenoise Bridge\n"
           "import bpy, math, os\n"
           "from mathutils import Vector\n"
           "\n"
           "base_dir = os.path.dirname(os.path.abspath(__file__))\n"
           "\n"
           "def clear_material_nodes(material):\n"
           "    # A new material's default shader depends on the active object (a volume gets a\n"
           "    # Principled Volume): keep only the output and build the rest here.\n"
           "    material.use_nodes = True\n"
           "    nodes = material.node_tree.nodes\n"
           "    for node in [n for n in nodes if n.type != 'OUTPUT_MATERIAL']:\n"
           "        nodes.remove(node)\n"
           "    output = next((n for n in nodes if n.type == 'OUTPUT_MATERIAL'), None)\n"
           "    return output or nodes.new('ShaderNodeOutputMaterial')\n"
           "\n"
           "bpy.ops.wm.read_factory_settings(use_empty=True)\n"
           "scene = bpy.context.scene\n"
           "scene.render.engine = 'CYCLES'\n";
    out << "scene.cycles.samples = " << request.samples << "\n";
    // Builds without OpenImageDenoise refuse the enum value: render undenoised there.
    out << "scene.cycles.use_denoising = True\n"
           "try:\n"
           "    scene.cycles.denoiser = 'OPENIMAGEDENOISE'\n"
           "except (TypeError, AttributeError):\n"
           "    scene.cycles.use_denoising = False\n";
    // Our tracer's light transport: up to 8 bounces of any kind (smoke scattering many
    // times is most of its brightness; Blender's default is none in volumes) and each
    // sample's light capped at 40, as ours.
    out << "for bounces in ('max_bounces', 'diffuse_bounces', 'glossy_bounces', 'transmission_bounces',\n"
           "                'volume_bounces', 'transparent_max_bounces'):\n"
           "    setattr(scene.cycles, bounces, 8)\n"
           "scene.cycles.sample_clamp_direct = 40.0\n"
           "scene.cycles.sample_clamp_indirect = 40.0\n";
    // The resolution matches the width and height of the XML camera.
    out << "scene.render.resolution_x = " << request.width << "\n";
    out << "scene.render.resolution_y = " << request.height << "\n";
    // AgX arrived in Blender 4.0; Filmic is the closest older view transform.
    out << "try:\n"
           "    scene.view_settings.view_transform = 'AgX'\n"
           "except TypeError:\n"
           "    scene.view_settings.view_transform = 'Filmic'\n"
           "\n";
    out << "cam_data = bpy.data.cameras.new('QuellhavenCamera')\n";
    // Our field of view is vertical; Blender's angle follows the sensor fit.
    out << "cam_data.sensor_fit = 'VERTICAL'\n";
    // These are the same clamped degrees the XML gives in radians; math.radians converts them in
    // Python.
    out << "cam_data.angle = math.radians(" << clamped_fov_degrees(request) << ")\n";
    out << "cam_obj = bpy.data.objects.new('QuellhavenCamera', cam_data)\n"
           "scene.collection.objects.link(cam_obj)\n";
    out << "cam_pos = Vector((" << comma_triple(request.camera_pos) << "))\n";
    out << "cam_tgt = Vector((" << comma_triple(request.camera_target) << "))\n";
    // to_track_quat('-Z', 'Y') turns the camera's -Z, its viewing axis in Blender, toward the
    // target with Y as up.
    out << "cam_obj.location = cam_pos\n"
           "cam_obj.rotation_euler = (cam_tgt - cam_pos).to_track_quat('-Z', 'Y').to_euler()\n"
           "scene.camera = cam_obj\n"
           "\n"
           "\n";
    // Our sky, not Blender's physical one: that is several times brighter and white
    // near the horizon, and the comparison of the two renders is of the shot.
    out << "# Our sky: from nadir to zenith colour by (clamp(0.5 z + 0.5))^" << kSkyCurve
        << " of the view direction.\n"
           "world = bpy.data.worlds.new('QuellhavenWorld')\n"
           "world.use_nodes = True\n"
           "nt = world.node_tree\n"
           "for node in [n for n in nt.nodes if n.type != 'OUTPUT_WORLD']:\n"
           "    nt.nodes.remove(node)\n"
           "world_output = next((n for n in nt.nodes if n.type == 'OUTPUT_WORLD'), None) or "
           "nt.nodes.new('ShaderNodeOutputWorld')\n"
           "view = nt.nodes.new('ShaderNodeTexCoord')\n"
           "view_xyz = nt.nodes.new('ShaderNodeSeparateXYZ')\n"
           "height = nt.nodes.new('ShaderNodeMath')\n"
           "height.operation = 'MULTIPLY_ADD'\n"
           "height.use_clamp = True\n"
           "height.inputs[1].default_value = 0.5\n"
           "height.inputs[2].default_value = 0.5\n"
           "curve = nt.nodes.new('ShaderNodeMath')\n"
           "curve.operation = 'POWER'\n";
    // The exponent and the two colours are the ones the XML background uses, so both skies follow
    // the same curve.
    out << "curve.inputs[1].default_value = " << kSkyCurve << "\n";
    out << "sky = nt.nodes.new('ShaderNodeMixRGB')\n";
    out << "sky.inputs['Color1'].default_value = " << rgba(kSkyNadir) << "\n";
    out << "sky.inputs['Color2'].default_value = " << rgba(kSkyZenith) << "\n";
    out << "bg = nt.nodes.new('ShaderNodeBackground')\n"
           "nt.links.new(view.outputs['Generated'], view_xyz.inputs['Vector'])\n"
           "nt.links.new(view_xyz.outputs['Z'], height.inputs[0])\n"
           "nt.links.new(height.outputs['Value'], curve.inputs[0])\n"
           "nt.links.new(curve.outputs['Value'], sky.inputs['Fac'])\n"
           "nt.links.new(sky.outputs['Color'], bg.inputs['Color'])\n"
           "nt.links.new(bg.outputs['Background'], world_output.inputs['Surface'])\n"
           "scene.world = world\n"
           "\n";
    // Our sun as a lamp.
    out << "# One sun along our light.\n";
    // The lamp is rotated so its local +Z points along light_dir. Blender's sun shines along its
    // -Z, so the light travels along -light_dir, as in the XML.
    out << "light_dir = Vector((" << comma_triple(light_direction(request)) << "))\n";
    out << "sun_data = bpy.data.lights.new('QuellhavenSun', type='SUN')\n";
    // energy and color come from sun_strength and sun_color, whose product is pi x kSunColor.
    out << "sun_data.energy = " << sun_strength() << "\n";
    out << "sun_data.color = (" << comma_triple(sun_color()) << ")\n";
    out << "sun_data.angle = math.radians(0.526)\n"
           "sun_obj = bpy.data.objects.new('QuellhavenSun', sun_data)\n"
           "sun_obj.rotation_euler = light_dir.to_track_quat('Z', 'Y').to_euler()\n"
           "scene.collection.objects.link(sun_obj)\n"
           "\n";
    // Our ground is a plane at z = 0 under every render.
    out << "# The ground at z = 0: a diffuse checker of " << 1.0f / kGroundCheckerScale
        << " squares (Blender's first checker colour where the\n"
           "# square numbers have an odd sum, as ours).\n"
           "ground_mesh = bpy.data.meshes.new('QuellhavenGround')\n"
           "ground_mesh.from_pydata([(-100, -100, 0), (100, -100, 0), (100, 100, 0), (-100, 100, 0)], [], "
           "[(0, 1, 2, 3)])\n"
           "ground = bpy.data.objects.new('QuellhavenGround', ground_mesh)\n"
           "scene.collection.objects.link(ground)\n"
           "ground_mat = bpy.data.materials.new('QuellhavenGround')\n"
           "ground_output = clear_material_nodes(ground_mat)\n"
           "gn, gl = ground_mat.node_tree.nodes, ground_mat.node_tree.links\n"
           "diffuse = gn.new('ShaderNodeBsdfDiffuse')\n"
           "checker = gn.new('ShaderNodeTexChecker')\n";
    // The ground object sits at the origin, so its Object coordinates equal world coordinates and
    // the checker lines up with the XML ground's.
    out << "checker.inputs['Scale'].default_value = " << kGroundCheckerScale << "\n";
    out << "checker.inputs['Color1'].default_value = " << rgba(kGroundDark) << "\n";
    out << "checker.inputs['Color2'].default_value = " << rgba(kGroundLight) << "\n";
    out << "coords = gn.new('ShaderNodeTexCoord')\n"
           "gl.new(coords.outputs['Object'], checker.inputs['Vector'])\n"
           "gl.new(checker.outputs['Color'], diffuse.inputs['Color'])\n"
           "gl.new(diffuse.outputs['BSDF'], ground_output.inputs['Surface'])\n"
           "ground.data.materials.append(ground_mat)\n"
           "\n";
    // The OBJ is written Y-up, the importer's default frame: it comes in standing.
    if (with_mesh) {
        // Each import is written only when its data file was written. Its material comes right
        // after it, because the material code picks up the objects the import just created.
        out << "bpy.ops.wm.obj_import(filepath=os.path.join(base_dir, r'" << kCyclesMeshFile << "'))\n";
        write_water_material(out, request);
    }
    if (with_volume) {
        out << "bpy.ops.object.volume_import(filepath=os.path.join(base_dir, r'" << kCyclesVolumeFile << "'))\n";
        write_volume_material(out, request);
    }
    // The render runs only when the environment variable is exactly '1'; otherwise the script just
    // builds the scene. The PNG path is beside the script.
    out << "scene.render.filepath = os.path.join(base_dir, 'cycles_oidn_beauty.png')\n"
           "if os.environ.get('QUELLHAVEN_RUN_RENDER') == '1':\n"
           "    bpy.ops.render.render(write_still=True)\n";
    return out.str();
}

// ---- 4. Writing the folder ---------------------------------------------------------------

namespace {

// A null error pointer is allowed; the message is then dropped.
void set_error(std::string* error, const std::string& message) {
    if (error) *error = message;
}

// Writes one text file through a temporary file, so a failed write leaves the old
// file as it was; the two messages name the failing step and the path.
bool write_text(const fs::path& path, const std::string& text, const char* open_message,
                const char* write_message, std::string* error) {
    std::error_code ec;
    // A folder at the path is reported with the open message without attempting the replace. If
    // the status query fails, is_directory gives false and the replace is still tried.
    if (fs::is_directory(path, ec)) {
        set_error(error, open_message + path.string());
        return false;
    }
    // OpenFailed maps to the open message. WriteFailed, RenameFailed and any value not listed fall
    // out of the switch to the write message.
    switch (io::replace_file_contents(path, text)) {
        case io::ReplaceFileResult::Ok: return true;
        case io::ReplaceFileResult::OpenFailed: set_error(error, open_message + path.string()); return false;
        case io::ReplaceFileResult::WriteFailed:
        case io::ReplaceFileResult::RenameFailed: break;
    }
    set_error(error, write_message + path.string());
    return false;
}

}  // namespace

bool write_cycles_bridge(const fs::path& folder, const OfflineRenderParams& request,
                         const sim::CpuSparseAtlas* atlas, const io::TriangleMesh* mesh,
                         fs::path& scene_path, fs::path& script_path, std::string* error) {
    std::error_code ec;
    // An existing folder is not an error; ec is set only when creation fails. The message is then
    // the system's text alone, without the path.
    fs::create_directories(folder, ec);
    if (ec) {
        set_error(error, ec.message());
        return false;
    }
    // A volume is exported only when the atlas has active entries. A mesh needs positions and at
    // least three indices, so a mesh with two indices writes no OBJ and both texts leave out its
    // import.
    const bool with_volume = atlas != nullptr && !atlas->active_list.empty();
    const bool with_mesh = mesh != nullptr && !mesh->positions.empty() && mesh->indices.size() >= 3;
    // The files are written in order: volume, mesh, scene, script. The first failure returns with
    // that writer's message in error; later files are not written, and files written earlier stay.
    if (with_volume &&
        !io::export_cpu_atlas_vdb(*atlas, folder / kCyclesVolumeFile, nullptr, error, io::kVdbCompressionNone)) {
        return false;
    }
    if (with_mesh && !io::write_obj(folder / kCyclesMeshFile, *mesh, error)) return false;

    // The output paths are set here, after the data files. A data failure leaves them untouched,
    // while a failing scene or script write still returns them set.
    scene_path = folder / kCyclesSceneFile;
    script_path = folder / kCyclesScriptFile;
    if (!write_text(scene_path, cycles_scene_text(request, with_mesh, with_volume), "Failed opening XML path: ",
                    "Failed writing XML file: ", error)) {
        return false;
    }
    // The script is written only after the scene succeeded, and its result is the function's
    // result.
    return write_text(script_path, cycles_script_text(request, with_mesh, with_volume),
                      "Failed opening Blender Python script path: ", "Failed writing Blender Python script: ",
                      error);
}

}  // namespace qh::render
