# Included by CTest after the tests are registered (qh_register_tests). A clean
# build has no timings of earlier runs, so CTest would start the tests in the order
# they were registered and could leave an expensive one for the end, when the other
# jobs have nothing left to run beside it. These are the tests of a few seconds or
# more, with their rough cost in seconds on a 2-core machine (running two at once):
# CTest starts the dearest first. After a run, CTest's own timings take over.
set(qh_test_costs
  "DisplayFrameRun.SmokeLiquidMakesParticlesAndASurface" 24
  "DisplayFourViews/DisplayUiCapture.WritesTheDockedEditor/sim_setup  # GetParam() = \"sim-setup\"" 16
  "DisplayFourViews/DisplayUiCapture.WritesTheDockedEditor/shader_look  # GetParam() = \"shader-look\"" 28
  "DisplayFourViews/DisplayUiCapture.WritesTheDockedEditor/mesh_export  # GetParam() = \"mesh-export\"" 20
  "DisplayFourViews/DisplayUiCapture.WritesTheDockedEditor/ember_vdb  # GetParam() = \"ember-vdb\"" 18
  "GpuLiquidSolver" 50
  "DisplayVdbCache.OpenOptionPlaysTheSequenceAndLogsTheFrame" 19
  "DisplayFrameRun.SmokeGuiReportsActiveBricksAndGpuPasses" 25
  "GpuPyroSolver" 50
  "DisplayProjectStart.OpenAndPresetOptionsLoadOrFailWithExitOne" 11
  "GpuLiquidFourSubstepsLongRun" 56
  "GpuLiquidNoSurfaceTensionLongRun" 30
  "GpuLiquidDefaultLongRun" 32
  "GpuLiquidLongRun" 29
  "GpuLiquidOneSubstepLongRun" 17
  "DisplayVdbCache.OpenAnswersTakeEffectOnTheDeviceThroughTheTick" 10
  "DisplayOpenOption.ImagesAndMeshesOpenAndBadFilesEndWithExitOne" 16
  "GpuBenchRun" 30
  "DisplayOfflineRender.GasScenesWriteTheVolumeForOpenVdb" 18
  "DisplayExportPanel.LiquidSurfaceMeshInThreeFormatsReadBackAlike" 15
  "DisplayExportPanel.GasExportsWriteFilesTheRealToolsRead" 16
  "DisplayEveryScene/DisplayDemoSceneCapture.ExitsZeroAndRenders/ocean_stylized  # GetParam() = \"ocean-stylized\"" 6
  "DisplayEveryScene/DisplayDemoSceneCapture.ExitsZeroAndRenders/ocean_wake_pbr  # GetParam() = \"ocean-wake-pbr\"" 7
  "DisplayViewportPipelines.GridAndOverlayLinesRecordIntoAFrame" 6
  "DisplayProjectDialogs.VolumeAnswerWritesTheLiveGasGrids" 15
  "DisplayEveryScene/DisplayDemoSceneCapture.ExitsZeroAndRenders/waterfall_stylized_npr  # GetParam() = \"waterfall-stylized-npr\"" 6
  "DisplayViewportTargets.EverySizeGetsFourTargetsAndResizesReleaseTheOldOnes" 7
  "DisplayOfflineRenderBlender.GeneratedScriptsRunInBlender" 15
  "DisplayEveryScene/DisplayDemoSceneCapture.ExitsZeroAndRenders/liquid_vortex_mesh  # GetParam() = \"liquid-vortex-mesh\"" 7
  "DisplayFrameRun.SmokeGuiOnTheCpuBackend" 16
  "DisplayOfflineRender.DefaultSceneRendersTheLiquidWithImagesAndBridge" 7
  "DisplayShellSceneActions.EachLiquidStarterResetsTheRunningShellsLiquidWhereTheSceneSaysToPutIt" 12
  "DisplayShellDamBreak.AfterAGasGraphDroveTheSceneTheDamBreakKeepsItsWater" 30
  "DisplayDemoCapture.WritesRecordedFramesThatDifferAndShowSomething" 11
  "DisplayFrameRun.TerminatedInteractiveRunSavesTheSettingsAndExitsCleanly" 10
  "DisplayScreenFileDialog.WithoutADialogToolThePromptOpensSavesAndCancels" 60
  "DisplayScreenFileDialog.WithZenityOnPathTheToolIsAsked" 9
  "GpuPyroFireLongRun" 150
  "DisplayOpenOption.SpecialFilesAndFilesNoReaderCanUseAreRefusedAtOnce" 60
  "DisplayInterruptedRun.SignalsStopTheOfflineRenderAndTheCaptureAndKeepTheOlderFiles" 25
  "DisplayOpenOption.GltfAndAlembicMeshesOpen" 18
)
# The longest unit suites (one test per suite, cmake/QhUnitSuites.cmake): most of
# theirs is spent in the outside tools that judge our files (Blender, Python).
list(APPEND qh_test_costs
  "CyclesBridge" 55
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
