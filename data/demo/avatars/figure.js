// The Harbour walker waves: on each client, once the avatar component has
// built the figure (its mesh drawn with the skeleton), its controller plays
// the description's "Wave" clip, looped.
var followed = null;

function play() {
    var controller = me.GetComponentRaw("EC_AnimationController");
    if (controller && controller.HasAnimation("Wave") && !controller.IsAnimationActive("Wave"))
        controller.EnableExclusiveAnimation("Wave", true, 0, 0.3, false);
}

// The build adds the mesh and the controller to this entity; the mesh is
// drawn (MeshChanged) a moment later.
function follow() {
    var mesh = me.GetComponentRaw("EC_Mesh");
    if (mesh && mesh !== followed) {
        followed = mesh;
        mesh.MeshChanged.connect(play);
    }
    play();
}

follow();
scene.ComponentAdded.connect(follow);
