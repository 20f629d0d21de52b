# Builds the small Blender fixtures of the mesh readers' tests and records the
# positions Blender itself reports for them. Run once by hand (never in CI):
#   blender --background --factory-startup --python make_fixtures.py -- <out folder>
# OBJ has no axis convention: its recorded positions are in the file's Y-up frame,
# Blender (x, y, z) -> (x, z, -y). glTF readers turn the file's Y-up frame into the
# system's Z-up frame, which is Blender's own, so glTF positions are recorded as
# Blender reports them.
import bpy, bmesh, math, sys, os
from mathutils import Matrix, Quaternion, Vector

out = sys.argv[sys.argv.index("--") + 1]
os.makedirs(out, exist_ok=True)

def yup(v):
    return (v.x, v.z, -v.y)

def fmt(v):
    return "%.7g %.7g %.7g" % v

def clear():
    bpy.ops.wm.read_factory_settings(use_empty=True)

def zup(v):
    return (v.x, v.y, v.z)

def evaluated_world_positions(obj, frame=yup):
    deps = bpy.context.evaluated_depsgraph_get()
    ev = obj.evaluated_get(deps)
    mesh = ev.to_mesh()
    pts = [frame(ev.matrix_world @ v.co) for v in mesh.vertices]
    mesh.loop_triangles  # noqa
    mesh.calc_loop_triangles()
    tris = len(mesh.loop_triangles)
    ev.to_mesh_clear()
    return pts, tris

# --- OBJ: a transformed cube (quads) and a filled hexagon (one n-gon) --------
clear()
bpy.ops.mesh.primitive_cube_add(size=2.0, location=(1.0, 2.0, 3.0), rotation=(0.0, 0.0, math.radians(30.0)))
cube = bpy.context.active_object
cube.name = "Cube"
cube.scale = (0.5, 1.0, 1.5)
bpy.ops.mesh.primitive_circle_add(vertices=6, radius=0.75, fill_type='NGON', location=(-2.0, 0.0, 0.5))
hexagon = bpy.context.active_object
hexagon.name = "Hexagon"
bpy.context.view_layer.update()
bpy.ops.object.select_all(action='SELECT')
bpy.ops.wm.obj_export(filepath=os.path.join(out, "cube_hexagon.obj"), export_materials=False,
                      export_uv=True, export_normals=True, export_selected_objects=False)
with open(os.path.join(out, "cube_hexagon.obj.expected"), "w") as f:
    f.write("# Blender %s, world positions of every vertex in export order (Y-up)\n" % bpy.app.version_string)
    total_tris = 0
    for obj in (cube, hexagon):
        pts, tris = evaluated_world_positions(obj)
        total_tris += tris
        for p in pts:
            f.write(fmt(p) + "\n")
    f.write("# triangles %d\n" % total_tris)

# --- Static GLB: an icosphere with an object transform that the reader ignores -
clear()
bpy.ops.mesh.primitive_ico_sphere_add(subdivisions=1, radius=1.0, location=(0.5, -1.0, 2.0))
ico = bpy.context.active_object
ico.name = "Ico"
ico.rotation_euler = (math.radians(20.0), 0.0, math.radians(45.0))
ico.scale = (2.0, 1.0, 1.0)
bpy.ops.object.shade_smooth()
bpy.ops.export_scene.gltf(filepath=os.path.join(out, "icosphere.glb"), export_format='GLB',
                          export_texcoords=False, export_normals=True, export_materials='NONE',
                          export_animations=False, export_yup=True)
with open(os.path.join(out, "icosphere.glb.expected"), "w") as f:
    f.write("# Blender %s, mesh-space vertex positions (the node transform is not applied) (Z-up)\n" % bpy.app.version_string)
    for v in ico.data.vertices:
        f.write(fmt(zup(v.co)) + "\n")
    ico.data.calc_loop_triangles()
    f.write("# triangles %d\n" % len(ico.data.loop_triangles))

# --- Skinned, animated bar: two bones, armature object moving and turned -----
clear()
scene = bpy.context.scene
scene.render.fps = 24
scene.frame_start = 1
scene.frame_end = 25

rings = [0.0, 0.5, 1.0, 1.5, 2.0]
corners = [(-0.2, -0.2), (0.2, -0.2), (0.2, 0.2), (-0.2, 0.2)]
verts = []
for z in rings:
    for (x, y) in corners:
        verts.append((x + 0.01 * z, y, z))   # a small lean keeps every position distinct
faces = []
for r in range(len(rings) - 1):
    for c in range(4):
        a = r * 4 + c
        b = r * 4 + (c + 1) % 4
        faces.append((a, b, b + 4, a + 4))
faces.append((3, 2, 1, 0))
top = (len(rings) - 1) * 4
faces.append((top, top + 1, top + 2, top + 3))
me = bpy.data.meshes.new("BarMesh")
me.from_pydata(verts, [], faces)
me.update()
bar = bpy.data.objects.new("Bar", me)
scene.collection.objects.link(bar)
for p in me.polygons:
    p.use_smooth = True

arm_data = bpy.data.armatures.new("Rig")
rig = bpy.data.objects.new("Rig", arm_data)
scene.collection.objects.link(rig)
rig.rotation_euler = (0.0, 0.0, math.radians(30.0))
bpy.context.view_layer.objects.active = rig
bpy.ops.object.mode_set(mode='EDIT')
root = arm_data.edit_bones.new("Root")
root.head = (0, 0, 0); root.tail = (0, 0, 1)
tip = arm_data.edit_bones.new("Tip")
tip.head = (0, 0, 1); tip.tail = (0, 0, 2)
tip.parent = root
tip.use_connect = True
bpy.ops.object.mode_set(mode='OBJECT')

bar.parent = rig
mod = bar.modifiers.new("Armature", 'ARMATURE')
mod.object = rig
g_root = bar.vertex_groups.new(name="Root")
g_tip = bar.vertex_groups.new(name="Tip")
for i, (x, y, z) in enumerate(verts):
    w_tip = min(1.0, max(0.0, z - 0.5))
    if w_tip < 1.0:
        g_root.add([i], 1.0 - w_tip, 'REPLACE')
    if w_tip > 0.0:
        g_tip.add([i], w_tip, 'REPLACE')

rig.location = (0.0, 0.0, 0.0)
rig.keyframe_insert("location", frame=1)
rig.location = (1.0, 0.0, 0.5)
rig.keyframe_insert("location", frame=25)
pb = rig.pose.bones["Tip"]
pb.rotation_mode = 'QUATERNION'
pb.rotation_quaternion = Quaternion((1, 0, 0, 0))
pb.keyframe_insert("rotation_quaternion", frame=1)
pb.rotation_quaternion = Quaternion(Vector((1, 0, 0)), math.radians(60.0))
pb.keyframe_insert("rotation_quaternion", frame=13)
pb.rotation_quaternion = Quaternion(Vector((1, 0, 0)), math.radians(-30.0))
pb.keyframe_insert("rotation_quaternion", frame=25)
pr = rig.pose.bones["Root"]
pr.rotation_mode = 'QUATERNION'
pr.rotation_quaternion = Quaternion((1, 0, 0, 0))
pr.keyframe_insert("rotation_quaternion", frame=1)
pr.rotation_quaternion = Quaternion(Vector((0, 1, 0)), math.radians(20.0))
pr.keyframe_insert("rotation_quaternion", frame=25)

common = dict(export_texcoords=False, export_normals=True, export_materials='NONE',
              export_animations=True, export_skins=True, export_yup=True,
              export_current_frame=False)
bpy.ops.object.select_all(action='SELECT')
bpy.ops.export_scene.gltf(filepath=os.path.join(out, "skinned_bar.glb"), export_format='GLB', **common)
bpy.ops.export_scene.gltf(filepath=os.path.join(out, "skinned_bar.gltf"), export_format='GLTF_SEPARATE', **common)

with open(os.path.join(out, "skinned_bar.expected"), "w") as f:
    f.write("# Blender %s, world positions of the deformed bar per frame; each frame line gives the frame and its glTF key time (Z-up)\n" % bpy.app.version_string)
    for frame in range(scene.frame_start, scene.frame_end + 1):
        scene.frame_set(frame)
        pts, tris = evaluated_world_positions(bar, zup)
        # The exporter writes the key of frame k at the time k / fps.
        f.write("frame %d %.7g\n" % (frame, frame / scene.render.fps))
        for p in pts:
            f.write(fmt(p) + "\n")
    f.write("# triangles %d\n" % tris)

# --- Static GLB: a box of 1 x 2 x 3 (x, y, z) spanning [0,1] x [0,2] x [0,3] -----
clear()
bpy.ops.mesh.primitive_cube_add(size=1.0)
box = bpy.context.active_object
box.name = "Box"
for v in box.data.vertices:
    v.co = Vector((v.co.x + 0.5, 2.0 * (v.co.y + 0.5), 3.0 * (v.co.z + 0.5)))
bpy.ops.export_scene.gltf(filepath=os.path.join(out, "box_1x2x3.glb"), export_format='GLB',
                          export_texcoords=False, export_normals=True, export_materials='NONE',
                          export_animations=False, export_yup=True)

# --- Multilayer EXR: Blender's default for renders, channels "ViewLayer.Combined.R" --
clear()
scene = bpy.context.scene
scene.render.engine = 'CYCLES'
scene.cycles.samples = 1
scene.cycles.device = 'CPU'
scene.cycles.use_denoising = False
scene.render.resolution_x = 4
scene.render.resolution_y = 3
scene.render.resolution_percentage = 100
scene.render.film_transparent = True
cam_data = bpy.data.cameras.new("Camera")
cam = bpy.data.objects.new("Camera", cam_data)
scene.collection.objects.link(cam)
scene.camera = cam
settings = scene.render.image_settings
settings.file_format = 'OPEN_EXR_MULTILAYER'
settings.color_depth = '16'
settings.exr_codec = 'ZIP'
scene.render.filepath = os.path.join(out, "render_multilayer.exr")
bpy.ops.render.render(write_still=True)
