# Included by CTest after the tests are registered (qh_register_tests). A clean
# build has no timings of earlier runs, so CTest would start the tests in the order
# they were registered and could leave an expensive one for the end, when the other
# jobs have nothing left to run beside it. These are the tests of a few seconds or
# more, with their rough cost in seconds on a 2-core machine (running two at once):
# CTest starts the dearest first. After a run, CTest's own timings take over.
set(qh_test_costs
  "DisplayFrameRun.SmokeLiquidMakesParticlesAndASurface" 175
  "DisplayFourViews/DisplayUiCapture.WritesTheDockedEditor/sim_setup  # GetParam() = \"sim-setup\"" 90
  "DisplayFourViews/DisplayUiCapture.WritesTheDockedEditor/shader_look  # GetParam() = \"shader-look\"" 330
  "DisplayFourViews/DisplayUiCapture.WritesTheDockedEditor/mesh_export  # GetParam() = \"mesh-export\"" 90
  "DisplayFourViews/DisplayUiCapture.WritesTheDockedEditor/ember_vdb  # GetParam() = \"ember-vdb\"" 90
  "GpuLiquidSolver" 80
  "DisplayVdbCache.OpenOptionPlaysTheSequenceAndLogsTheFrame" 50
  "DisplayFrameRun.SmokeGuiReportsActiveBricksAndGpuPasses" 55
  "GpuPyroSolver" 50
  "DisplayProjectStart.OpenAndPresetOptionsLoadOrFailWithExitOne" 48
  "GpuLiquidFourSubstepsLongRun" 100
  "GpuLiquidNoSurfaceTensionLongRun" 55
  "GpuLiquidDefaultLongRun" 50
  "GpuLiquidLongRun" 40
  "GpuLiquidOneSubstepLongRun" 25
  "DisplayVdbCache.OpenAnswersTakeEffectOnTheDeviceThroughTheTick" 35
  "DisplayOpenOption.ImagesAndMeshesOpenAndBadFilesEndWithExitOne" 33
  "GpuBenchRun" 30
  "DisplayOfflineRender.GasScenesWriteTheVolumeForOpenVdb" 30
  "DisplayExportPanel.LiquidSurfaceMeshInThreeFormatsReadBackAlike" 28
  "DisplayExportPanel.GasExportsWriteFilesTheRealToolsRead" 27
  "DisplayEveryScene/DisplayDemoSceneCapture.ExitsZeroAndRenders/ocean_stylized  # GetParam() = \"ocean-stylized\"" 25
  "DisplayEveryScene/DisplayDemoSceneCapture.ExitsZeroAndRenders/ocean_wake_pbr  # GetParam() = \"ocean-wake-pbr\"" 25
  "DisplayViewportPipelines.GridAndOverlayLinesRecordIntoAFrame" 25
  "DisplayProjectDialogs.VolumeAnswerWritesTheLiveGasGrids" 25
  "DisplayEveryScene/DisplayDemoSceneCapture.ExitsZeroAndRenders/waterfall_stylized_npr  # GetParam() = \"waterfall-stylized-npr\"" 23
  "DisplayViewportTargets.EverySizeGetsFourTargetsAndResizesReleaseTheOldOnes" 23
  "DisplayOfflineRenderBlender.GeneratedScriptsRunInBlender" 23
  "DisplayEveryScene/DisplayDemoSceneCapture.ExitsZeroAndRenders/liquid_vortex_mesh  # GetParam() = \"liquid-vortex-mesh\"" 21
  "DisplayFrameRun.SmokeGuiOnTheCpuBackend" 20
  "DisplayOfflineRender.DefaultSceneRendersTheLiquidWithImagesAndBridge" 20
)
# The longest unit suites (one test per suite, cmake/QhUnitSuites.cmake): most of
# theirs is spent in the outside tools that judge our files (Blender, Python).
list(APPEND qh_test_costs
  "CyclesBridge" 30
  "CpuPyroPhysics" 16
  "OpenFile" 15
  "SceneBuilders" 13
  "Flipbook" 12
  "CpuPyroSolver" 9
  "Deflate" 9
  "Inflate" 9
  "VdbCacheOpen" 8
  "GlslCompile" 6
)
# Parameterised tests carry their parameter in the name, as CTest lists them.
# CTest passes over a name that is not (or not yet) registered, so the list may
# name the tests of every test program; it is read once per program's folder.
while(qh_test_costs)
  list(POP_FRONT qh_test_costs qh_test_name qh_test_cost)
  set_tests_properties("${qh_test_name}" PROPERTIES COST ${qh_test_cost})
endwhile()
