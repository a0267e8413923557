#!/usr/bin/python3
"""Writes examples/example.scene.json, its textures and (given a build) its skeleton file.

The scene: a bone hierarchy with a skinned, textured, animated body; a rigid crate with a
multi-material; a walk floor; a collision box; hook, helm and hair points; a target camera,
an omni light and note-track keys. Nodes carry the game's tags as user properties.

    examples/make_example_scene.py [BUILD_DIR]

With a build folder holding lib/libkovalt_rt.a, the skeleton file hero_root.kv2 is rebuilt
from the bone list below by tools/make_skeleton_file.cpp.
"""
import json
import math
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TPF = 160  # ticks per frame at 30 frames per second


def frames(n):
    return n * TPF


def quat_axis(axis, degrees):
    a = math.radians(degrees) / 2
    s = math.sin(a)
    n = math.sqrt(sum(c * c for c in axis))
    return [round(axis[0] / n * s, 6), round(axis[1] / n * s, 6), round(axis[2] / n * s, 6), round(math.cos(a), 6)]


def node(name, position=(0, 0, 0), **extra):
    n = {"name": name, "transform": {"position": list(position)}}
    n.update(extra)
    return n


def flat(points):
    return [round(c, 5) for p in points for c in p]


# ---- skeleton: bone order of the skeleton file

BONES = [
    # name, parent, local position
    ("hero_root", None, (0, 0, 0)),
    ("Pelvis", "hero_root", (0, 0, 90)),
    ("Spine", "Pelvis", (0, 0, 15)),
    ("Ribcage", "Spine", (0, 0, 20)),
    ("Neck", "Ribcage", (0, 0, 25)),
    ("Head", "Neck", (0, 0, 10)),
    ("f_jaw", "Head", (0, 5, 5)),
    ("L_UpperArm", "Ribcage", (20, 0, 15)),
    ("L_Forearm", "L_UpperArm", (25, 0, 0)),
    ("R_UpperArm", "Ribcage", (-20, 0, 15)),
    ("R_Forearm", "R_UpperArm", (-25, 0, 0)),
    ("ap_weapon", "R_Forearm", (-25, 0, 0)),
]
BONE_INDEX = {b[0]: i for i, b in enumerate(BONES)}
BONE_HELPER = ["0x2003", "0x0"]


def bone_world(name):
    x = y = z = 0.0
    while name:
        _, parent, p = BONES[BONE_INDEX[name]]
        x, y, z = x + p[0], y + p[1], z + p[2]
        name = parent
    return (x, y, z)


def build_bones():
    nodes = {}
    for name, parent, pos in BONES:
        n = node(name, pos, object={"type": "helper", "class_id": BONE_HELPER})
        nodes[name] = n
        if parent:
            nodes[parent].setdefault("children", []).append(n)
    # Animation: the spine sways, the head turns, the arms swing, the pelvis bobs.
    def rot_keys(axis, angles):
        return {"interpolation": "smooth",
                "keys": [[frames(f)] + quat_axis(axis, a) for f, a in angles]}
    nodes["Spine"]["transform"]["rotation"] = rot_keys((1, 0, 0), [(0, 0), (15, 12), (30, 0)])
    nodes["Head"]["transform"]["rotation"] = rot_keys((0, 0, 1), [(0, 0), (10, 30), (20, -30), (30, 0)])
    nodes["L_UpperArm"]["transform"]["rotation"] = rot_keys((1, 0, 0), [(0, 20), (15, -20), (30, 20)])
    nodes["R_UpperArm"]["transform"]["rotation"] = rot_keys((1, 0, 0), [(0, -20), (15, 20), (30, -20)])
    nodes["Pelvis"]["transform"]["position"] = {
        "interpolation": "linear",
        "keys": [[frames(0), 0, 0, 90], [frames(8), 0, 0, 94], [frames(15), 0, 0, 90],
                 [frames(23), 0, 0, 94], [frames(30), 0, 0, 90]]}
    nodes["hero_root"]["note_tracks"] = [{"keys": [
        {"time": frames(8), "text": "footstep_left"},
        {"time": frames(23), "text": "footstep_right"}]}]
    # A collision sphere hangs from the spine.
    nodes["Spine"].setdefault("children", []).append(
        node("spine_sphere", (0, 0, 10), object={"type": "sphere", "radius": 18, "segments": 8}))
    # The attachment point that the game hangs weapons on.
    nodes["R_Forearm"].setdefault("children", []).append(
        node("hook_hand", (-20, 0, 0), object={"type": "helper"},
             user_properties="type = hook\r\n"))
    return nodes["hero_root"]


# ---- the skinned body: a closed cylinder from the pelvis to the head

def build_body():
    sides, rings = 8, 7
    z0, z1, radius = 80.0, 170.0, 18.0
    verts, uvs, weights = [], [], []
    ring_bones = ["Pelvis", "Pelvis", "Spine", "Spine", "Ribcage", "Ribcage", "Head"]
    for r in range(rings):
        z = z0 + (z1 - z0) * r / (rings - 1)
        for s in range(sides + 1):  # a seam column for the texture
            a = 2 * math.pi * s / sides
            verts.append((radius * math.cos(a), radius * math.sin(a), z))
            uvs.append((s / sides, r / (rings - 1), 0))
            here = BONE_INDEX[ring_bones[r]]
            below = BONE_INDEX[ring_bones[max(r - 1, 0)]]
            if here == below:
                weights.append([here, 1.0])
            else:
                weights.append([here, 0.6, below, 0.4])
    faces, smoothing = [], []
    for r in range(rings - 1):
        for s in range(sides):
            a = r * (sides + 1) + s
            b, c, d = a + 1, a + sides + 1, a + sides + 2
            faces += [(a, b, d), (a, d, c)]
            smoothing += [1, 1]
    # Caps: one centre vertex each.
    for cap, z, ring in ((0, z0, 0), (1, z1, rings - 1)):
        centre = len(verts)
        verts.append((0, 0, z))
        uvs.append((0.5, 0.0 if cap == 0 else 1.0, 0))
        bone = BONE_INDEX[ring_bones[ring]]
        weights.append([bone, 1.0])
        for s in range(sides):
            a = ring * (sides + 1) + s
            faces.append((centre, a + 1, a) if cap == 0 else (centre, a, a + 1))
            smoothing.append(2 if cap == 0 else 4)
    # The skin binds to the rest pose: the bones' world transforms at frame 0 (the loader
    # takes them when "init_tm" is left out), and the body's own transform.
    skin_bones = [{"node": name} for name, _, _ in BONES]
    return node(
        "hero_body",
        (0, 0, 0),
        user_properties="type = skin\r\nskelfile = hero_root\r\n",
        material="hero_skin",
        object={
            "type": "mesh",
            "vertices": flat(verts),
            "faces": flat(faces),
            "smoothing": smoothing,
            "maps": [{"channel": 1, "vertices": flat(uvs), "faces": flat(faces)}],
            "modifiers": [{"type": "skin", "bones": skin_bones, "weights": weights}],
        })


# ---- a rigid crate with wood sides and metal lids

def box(size, centre):
    hx, hy, hz = size[0] / 2, size[1] / 2, size[2] / 2
    cx, cy, cz = centre
    # Four corners per side, so every side has its own texture coordinates.
    sides = [
        ((0, 0, 1), [(-1, -1, 1), (1, -1, 1), (1, 1, 1), (-1, 1, 1)], 1),
        ((0, 0, -1), [(-1, 1, -1), (1, 1, -1), (1, -1, -1), (-1, -1, -1)], 1),
        ((0, -1, 0), [(-1, -1, -1), (1, -1, -1), (1, -1, 1), (-1, -1, 1)], 0),
        ((1, 0, 0), [(1, -1, -1), (1, 1, -1), (1, 1, 1), (1, -1, 1)], 0),
        ((0, 1, 0), [(1, 1, -1), (-1, 1, -1), (-1, 1, 1), (1, 1, 1)], 0),
        ((-1, 0, 0), [(-1, 1, -1), (-1, -1, -1), (-1, -1, 1), (-1, 1, 1)], 0),
    ]
    verts, uvs, faces, mat_ids, smoothing = [], [], [], [], []
    quad_uv = [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0)]
    for i, (_, corners, mat) in enumerate(sides):
        base = len(verts)
        for (x, y, z), uv in zip(corners, quad_uv):
            verts.append((cx + x * hx, cy + y * hy, cz + z * hz))
            uvs.append(uv)
        faces += [(base, base + 1, base + 2), (base, base + 2, base + 3)]
        mat_ids += [mat, mat]
        smoothing += [1 << i, 1 << i]
    return verts, uvs, faces, mat_ids, smoothing


def build_crate():
    verts, uvs, faces, mat_ids, smoothing = box((40, 40, 40), (0, 0, 20))
    return node(
        "crate", (120, 40, 0),
        user_properties="type = rigid\r\n",
        material="crate_multi",
        object={
            "type": "mesh",
            "vertices": flat(verts),
            "faces": flat(faces),
            "smoothing": smoothing,
            "material_ids": mat_ids,
            "maps": [{"channel": 1, "vertices": flat(uvs), "faces": flat(faces)}],
        })


def build_collision():
    verts, _, faces, _, _ = box((44, 44, 44), (0, 0, 22))
    return node("crate_col", (120, 40, 0), user_properties="type = col2\r\n",
                object={"type": "mesh", "vertices": flat(verts), "faces": flat(faces)})


def build_floor():
    n, size = 4, 400.0
    verts = [(-size / 2 + size * x / n, -size / 2 + size * y / n, 0)
             for y in range(n + 1) for x in range(n + 1)]
    faces, mat_ids = [], []
    for y in range(n):
        for x in range(n):
            a = y * (n + 1) + x
            faces += [(a, a + 1, a + n + 2), (a, a + n + 2, a + n + 1)]
            surface = 1 if (x + y) % 2 else 0  # dirt and stone
            mat_ids += [surface, surface]
    return node("floor", (0, 0, 0), user_properties="type = walk\r\n", material="floor_surfaces",
                object={"type": "mesh", "vertices": flat(verts), "faces": flat(faces),
                        "smoothing": [1] * len(faces), "material_ids": mat_ids})


def materials_and_maps():
    maps = [
        {"id": "hero_diffuse", "name": "hero_d", "type": "bitmap", "file": "textures/hero_d.png"},
        {"id": "hero_normal", "name": "hero_n", "type": "bitmap", "file": "textures/hero_n.png"},
        {"id": "crate_wood", "name": "crate_wood", "type": "bitmap", "file": "textures/crate_wood.png"},
        {"id": "floor_check", "name": "floor_check", "type": "checker",
         "colors": [[0.35, 0.3, 0.25, 1], [0.55, 0.55, 0.5, 1]],
         "placement": {"u_tiling": 4, "v_tiling": 4}},
    ]
    materials = [
        {"id": "hero_skin", "name": "hero_skin", "type": "standard",
         "diffuse": [0.8, 0.7, 0.6], "specular": [0.3, 0.3, 0.3], "shininess": 0.25,
         "shininess_strength": 0.4,
         "maps": {"Diffuse Color": "hero_diffuse", "Bump": "hero_normal"}},
        {"id": "crate_wood_mtl", "name": "crate_wood", "type": "standard",
         "diffuse": [0.6, 0.45, 0.3], "maps": {"Diffuse Color": "crate_wood"}},
        {"id": "crate_metal_mtl", "name": "crate_metal", "type": "standard",
         "diffuse": [0.5, 0.5, 0.55], "specular": [1, 1, 1], "shininess": 0.7,
         "shininess_strength": 1.0, "two_sided": True},
        {"id": "crate_multi", "name": "crate_multi", "type": "multi",
         "sub_materials": [{"material": "crate_wood_mtl", "slot": "wood"},
                           {"material": "crate_metal_mtl", "slot": "metal"}]},
        {"id": "floor_dirt", "name": "floor_dirt", "type": "standard",
         "diffuse": [0.4, 0.3, 0.2], "maps": {"Diffuse Color": "floor_check"}},
        {"id": "floor_stone", "name": "floor_stone", "type": "standard", "diffuse": [0.5, 0.5, 0.5]},
        {"id": "floor_surfaces", "name": "floor_surfaces", "type": "multi",
         "sub_materials": [{"material": "floor_dirt", "slot": "dirt"},
                           {"material": "floor_stone", "slot": "stone"}]},
    ]
    return maps, materials


def scene():
    maps, materials = materials_and_maps()
    nodes = [
        build_bones(),
        build_body(),
        build_crate(),
        build_collision(),
        build_floor(),
        node("helm_point", (0, 8, 182), object={"type": "helper"},
             user_properties="type = helm\r\nflag = 2\r\n"),
        node("hair_point", (0, -4, 184), object={"type": "helper"},
             user_properties="type = hair\r\nflag = 1\r\n"),
        node("camera", (0, -420, 160), target="camera.target",
             object={"type": "camera", "class_id": ["0x1002", "0x0"], "fov": 0.8,
                     "target_distance": 410, "near_clip": 1, "far_clip": 2000}),
        node("camera.target", (0, 0, 110), object={"type": "target"}),
        node("key_light", (200, -250, 320),
             object={"type": "light", "class_id": ["0x1011", "0x0"], "color": [1.0, 0.92, 0.8],
                     "intensity": 1.2, "far_attenuation": {"use": True, "start": 300, "end": 900}}),
    ]
    return {
        "format": "scenehost-scene",
        "version": 1,
        "scene": {"ticks_per_frame": TPF, "animation_range": [0, frames(30)], "unit_meters": 0.01},
        "maps": maps,
        "materials": materials,
        "library": ["hero_skin", "crate_multi", "floor_surfaces"],
        "nodes": nodes,
    }


def write_textures():
    try:
        from PIL import Image
    except ImportError:
        print("make_example_scene: Pillow is missing; textures not written", file=sys.stderr)
        return
    os.makedirs(os.path.join(HERE, "textures"), exist_ok=True)
    size = 64
    skin = Image.new("RGB", (size, size))
    normal = Image.new("RGB", (size, size))
    wood = Image.new("RGB", (size, size))
    for y in range(size):
        for x in range(size):
            skin.putpixel((x, y), (200 - y, 160 - y // 2, 120 + (x % 16) * 2))
            nx = math.sin(x / size * 8 * math.pi) * 0.3
            normal.putpixel((x, y), (int((nx * 0.5 + 0.5) * 255), 128, 230))
            grain = int(20 * math.sin(y / 3.0 + math.sin(x / 9.0) * 2))
            wood.putpixel((x, y), (140 + grain, 95 + grain, 55 + grain // 2))
    skin.save(os.path.join(HERE, "textures", "hero_d.png"))
    normal.save(os.path.join(HERE, "textures", "hero_n.png"))
    wood.save(os.path.join(HERE, "textures", "crate_wood.png"))


def write_skeleton(build):
    lib = os.path.join(build, "lib", "libkovalt_rt.a")
    if not os.path.exists(lib):
        print("make_example_scene: no %s; hero_root.kv2 left as it is" % lib)
        return
    tool = os.path.join(build, "make_skeleton_file")
    root = os.path.dirname(HERE)
    subprocess.check_call(["c++", "-std=c++20", "-O1", "-I", root,
                           os.path.join(HERE, "tools", "make_skeleton_file.cpp"), lib, "-o", tool])
    args = [tool, os.path.join(HERE, "hero_root.kv2"), "hero_root"]
    for name, parent, _ in BONES:
        args.append("%s:%d" % (name, BONE_INDEX[parent] if parent else -1))
    subprocess.check_call(args)


def main():
    with open(os.path.join(HERE, "example.scene.json"), "w") as f:
        json.dump(scene(), f, indent=1)
        f.write("\n")
    write_textures()
    if len(sys.argv) > 1:
        write_skeleton(sys.argv[1])
    print("make_example_scene: wrote examples/example.scene.json")


if __name__ == "__main__":
    main()
