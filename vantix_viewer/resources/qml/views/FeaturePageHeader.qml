import QtQuick
import VantixViewerData

// The feature page's header: the module page header with its own title, settings and a refresh
// that carries no force flag to its receiver.
ModulePageHeader {
    titleIcon: "featureList"
    titleText: Translator.featureList
    autoExpandDefault: GlobalConfig.featureTreeAutoExpand
    autoRefresh: GlobalConfig.featureRefreshStyle === "auto"
    autoRefreshInterval: GlobalConfig.autoRefreshFeatureInterval
}
