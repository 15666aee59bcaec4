// Every host component that needs no renderer.
#pragma once

#include "EC_DynamicComponent.h"
#include "EC_Name.h"
#include "EC_Avatar.h"
#include "EC_Billboard.h"
#include "EC_Script.h"
#include "EC_Sound.h"
#include "EC_EnvironmentLight.h"
#include "EC_Fog.h"
#include "EC_Sky.h"
#include "EC_Terrain.h"
#include "EC_WaterPlane.h"
#include "EC_Camera.h"
#include "EC_Light.h"
#include "EC_Mesh.h"
#include "EC_OgreCompositor.h"
#include "EC_Placeable.h"
#include "EC_RigidBody.h"
#include "EC_ParticleSystem.h"
#include "EC_HoveringText.h"
#include "EC_TransformGizmo.h"
#include "EC_Material.h"
#include "EC_SceneShadowSetup.h"
#include "EC_SkyX.h"
#include "EC_Hydrax.h"
#include "EC_SlideShow.h"
#include "EC_WidgetBillboard.h"

/// The factories of the host components, in type-id order.
class SceneAPI;
void RegisterHostComponentFactories(SceneAPI* api);
