#!/usr/bin/env python3
"""The include check on small planted trees: it passes a clean one and fails on an
upward include, a sideways include, an undeclared test include and an unused
declaration."""

import pathlib
import tempfile
import unittest

import check_layers

MANIFEST = "core||\nsim|core|\nscene|sim|core\nrender||\ntesting|core|\n"


class PlantedTree:
    def __init__(self, files):
        self.dir = tempfile.TemporaryDirectory()
        self.root = pathlib.Path(self.dir.name)
        (self.root / "layer_deps.txt").write_text(MANIFEST)
        base = {
            "core/log.h": "#pragma once\n",
            "sim/solver.h": '#pragma once\n#include "core/log.h"\n#include "sim/other.h"\n',
            "scene/scene.h": '#pragma once\n#include "sim/solver.h"\n',
            "scene/tests/scene_test.cpp": '#include "core/log.h"\n#include "testing/scratch_dir.h"\n',
            "render/light.h": "#pragma once\n",
            "testing/helper.h": '#include "core/log.h"\n',
        }
        base.update(files)
        for name, text in base.items():
            path = self.root / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)

    def faults(self):
        return check_layers.check(self.root, check_layers.read_manifest(self.root / "layer_deps.txt"))

    def __enter__(self):
        return self

    def __exit__(self, *args):
        self.dir.cleanup()


class CheckLayersTest(unittest.TestCase):
    def test_clean_tree_passes(self):
        with PlantedTree({}) as tree:
            self.assertEqual(tree.faults(), [])

    def test_planted_includes_fail(self):
        cases = [
            # (file, text, fragment of the fault)
            ("sim/force.cpp", '#include "scene/scene.h"\n', "sim/force.cpp:1: library file of layer 'sim' includes layer 'scene'"),
            ("sim/force.cpp", '\n  #  include "render/light.h"\n', "sim/force.cpp:2: library file of layer 'sim' includes layer 'render'"),
            ("sim/pyro/force.cpp", '#include "scene/scene.h"\n', "sim/pyro/force.cpp:1: library file of layer 'sim' includes layer 'scene'"),
            ("core/tests/log_test.cpp", '#include "sim/solver.h"\n', "test file of layer 'core' includes layer 'sim'"),
            ("sim/benchmarks/solver_bench.cpp", '#include "scene/scene.h"\n', "test file of layer 'sim' includes layer 'scene'"),
            ("render/light.h", '#include "sim/solver.h"\n', "layer 'render' includes layer 'sim'"),
        ]
        for name, text, fragment in cases:
            with self.subTest(name=name, text=text), PlantedTree({name: text}) as tree:
                faults = tree.faults()
                self.assertEqual(len(faults), 1, faults)
                self.assertIn(fragment, faults[0])

    def test_unused_declaration_fails(self):
        with PlantedTree({"scene/scene.h": "#pragma once\n"}) as tree:
            self.assertEqual(tree.faults(),
                             ["scene/CMakeLists.txt: declares layer 'sim' but no library file of 'scene' includes it"])

    def test_shader_includes_and_other_targets_are_ignored(self):
        planted = {"sim/gen.cpp": '#include "render/water.glsl"\n#include "volk/volk.h"\n// #include "scene/x.h" is text\n'}
        with PlantedTree(planted) as tree:
            faults = tree.faults()
        # Only a real include line counts; a comment mentioning one does not.
        self.assertEqual(faults, [])


if __name__ == "__main__":
    unittest.main()
