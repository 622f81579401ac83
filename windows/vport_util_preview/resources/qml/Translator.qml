pragma Singleton
import QtQuick
import vport_util

// The window's texts; the built-in values are the Chinese ones. Setting lang loads
// ":/i18n/<lang>.json" and assigns each key to the property of that name.
QtObject {
    property string lang: "zh_CN"
    property string serialUtil: "虚拟串口设置工具"
    property string cardSN: "采集卡序列号"
    property string cardModel: "型号"
    property string incardIndex: "卡内序号"
    property string comNumber: "串口号"
    property string unknown: "未知"
    property string pleaseRestart: "已设置串口，请重启计算机。"
    property string actionDelete: "删除"
    property string actionAdd: "添加"
    property string notDetected: "没有检测到采集卡和虚拟串口"

    onLangChanged: {
        const text = FileIO.read(":/i18n/" + lang + ".json")
        let table
        try {
            table = JSON.parse(text)
        } catch (e) {
            console.warn("translation " + lang + " unreadable: " + e)
            return
        }
        for (const key in table) {
            if (key in this)
                this[key] = table[key]
        }
    }
}
