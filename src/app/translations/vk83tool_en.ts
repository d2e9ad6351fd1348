<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>Module</name>
    <message>
        <source>错误</source>
        <translation>Fault</translation>
    </message>
    <message>
        <source>请先选择</source>
        <translation>Please choose first</translation>
    </message>
    <message>
        <source>请先选择通道</source>
        <translation>Please choose a channel first</translation>
    </message>
    <message>
        <source>请先输入正确的数据值</source>
        <translation>Please enter a valid value first</translation>
    </message>
    <message>
        <source>进入调试模式</source>
        <translation>enter debug mode</translation>
    </message>
    <message>
        <source>退出调试模式</source>
        <translation>leave debug mode</translation>
    </message>
    <message>
        <source>CH1 读取</source>
        <translation>read CH1</translation>
    </message>
    <message>
        <source>CH2 读取</source>
        <translation>read CH2</translation>
    </message>
    <message>
        <source>CH1 和 CH2 读取</source>
        <translation>read CH1 and CH2</translation>
    </message>
    <message>
        <source>偏移值1 设置</source>
        <translation>set offset 1</translation>
    </message>
    <message>
        <source>偏移值1 读取</source>
        <translation>read offset 1</translation>
    </message>
    <message>
        <source>偏移值2 设置</source>
        <translation>set offset 2</translation>
    </message>
    <message>
        <source>偏移值2 读取</source>
        <translation>read offset 2</translation>
    </message>
    <message>
        <source>偏移值1 和 2 设置</source>
        <translation>set offsets 1 and 2</translation>
    </message>
    <message>
        <source>偏移值1 和 2 读取</source>
        <translation>read offsets 1 and 2</translation>
    </message>
    <message>
        <source>传感器类型 设置</source>
        <translation>set sensor type</translation>
    </message>
    <message>
        <source>传感器类型 读取</source>
        <translation>read sensor type</translation>
    </message>
    <message>
        <source>模块温度 读取</source>
        <translation>read module temperature</translation>
    </message>
    <message>
        <source>DAC上限 设置</source>
        <translation>set output upper limit</translation>
    </message>
    <message>
        <source>DAC上限 读取</source>
        <translation>read output upper limit</translation>
    </message>
    <message>
        <source>DAC下限 设置</source>
        <translation>set output lower limit</translation>
    </message>
    <message>
        <source>DAC下限 读取</source>
        <translation>read output lower limit</translation>
    </message>
    <message>
        <source>DAC输出值 设置</source>
        <translation>set output value</translation>
    </message>
    <message>
        <source>输出模式 设置</source>
        <translation>set output mode</translation>
    </message>
    <message>
        <source>输出模式 读取</source>
        <translation>read output mode</translation>
    </message>
    <message>
        <source>DAC满量程修正 设置</source>
        <translation>set full-scale correction</translation>
    </message>
    <message>
        <source>DAC满量程修正 读取</source>
        <translation>read full-scale correction</translation>
    </message>
    <message>
        <source>站地址 读取</source>
        <translation>read station address</translation>
    </message>
    <message>
        <source>站地址 设置</source>
        <translation>set station address</translation>
    </message>
    <message>
        <source>波特率 读取</source>
        <translation>read baud rate</translation>
    </message>
    <message>
        <source>波特率 设置</source>
        <translation>set baud rate</translation>
    </message>
    <message>
        <source>校验 读取</source>
        <translation>read parity</translation>
    </message>
    <message>
        <source>校验 设置</source>
        <translation>set parity</translation>
    </message>
    <message>
        <source>停止位 读取</source>
        <translation>read stop bits</translation>
    </message>
    <message>
        <source>停止位 设置</source>
        <translation>set stop bits</translation>
    </message>
    <message>
        <source>ID 读取</source>
        <translation>read ID</translation>
    </message>
</context>
<context>
    <name>PortAdvice</name>
    <message>
        <source>请把用户 %1 加入组 %2 后重新登录</source>
        <translation>Add user %1 to group %2, then log in again</translation>
    </message>
    <message>
        <source>%1 只允许 root 打开: 需要一条 udev 规则给它一个串口组, 例如在 /etc/udev/rules.d/ 中写 SUBSYSTEM==&quot;tty&quot;, GROUP=&quot;dialout&quot;, MODE=&quot;0660&quot;, 然后重新插入设备</source>
        <translation>%1 opens for root only: it needs a udev rule that gives it a serial group, for example SUBSYSTEM==&quot;tty&quot;, GROUP=&quot;dialout&quot;, MODE=&quot;0660&quot; in /etc/udev/rules.d/, then plug the device in again</translation>
    </message>
</context>
<context>
    <name>TrendChart</name>
    <message>
        <source>无数据</source>
        <translation>No data</translation>
    </message>
    <message>
        <source>已暂停</source>
        <translation>Paused</translation>
    </message>
    <message>
        <source>无读数</source>
        <translation>No reading</translation>
    </message>
</context>
<context>
    <name>cLiveRead</name>
    <message>
        <source>正在读取</source>
        <translation>Reading</translation>
    </message>
    <message>
        <source>已停止</source>
        <translation>Stopped</translation>
    </message>
    <message>
        <source>串口已断开</source>
        <translation>Port lost</translation>
    </message>
    <message>
        <source>串口已断开，恢复后继续</source>
        <translation>Port lost; goes on once it is back</translation>
    </message>
    <message>
        <source>串口未打开</source>
        <translation>Port not open</translation>
    </message>
    <message>
        <source>串口未打开，打开后继续</source>
        <translation>Port not open; goes on once it is open</translation>
    </message>
    <message>
        <source>传感器故障</source>
        <translation>Sensor fault</translation>
    </message>
    <message>
        <source>无应答</source>
        <translation>No reply</translation>
    </message>
    <message>
        <source>应答不完整</source>
        <translation>Incomplete reply</translation>
    </message>
    <message>
        <source>应答校验错误</source>
        <translation>Reply CRC error</translation>
    </message>
    <message>
        <source>其他站号的应答</source>
        <translation>Reply from another station</translation>
    </message>
    <message>
        <source>模块拒绝了请求 (异常码 %1)</source>
        <translation>Module refused the request (exception %1)</translation>
    </message>
    <message>
        <source>应答与请求不符</source>
        <translation>Reply does not match the request</translation>
    </message>
    <message>
        <source>未读取</source>
        <translation>Not read</translation>
    </message>
    <message>
        <source>网关: 无通往站点的路径</source>
        <translation>Gateway: no path to the station</translation>
    </message>
    <message>
        <source>网关: 站点无应答</source>
        <translation>Gateway: the station did not answer</translation>
    </message>
</context>
<context>
    <name>frmMain</name>
    <message>
        <source>VK83 调试软件 WWW.HALVOREN.COM V1.1</source>
        <translation>VK83 Setup WWW.HALVOREN.COM V1.1</translation>
    </message>
    <message>
        <source>VK83 调试软件</source>
        <translation>VK83 Setup</translation>
    </message>
    <message>
        <source>在模块上电2秒内发送指令可进行波特率，校验，停止位，站地址复位成9600，8 N 1 1</source>
        <translation>Enter debug mode: sent within 2 seconds of the module&apos;s power-up, it resets baud rate, parity, stop bits and station address to 9600, 8 N 1, 1</translation>
    </message>
    <message>
        <source>进入调试模式</source>
        <translation>Debug on</translation>
    </message>
    <message>
        <source>退出调试模式</source>
        <translation>Debug off</translation>
    </message>
    <message>
        <source>通迅口</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>打开</source>
        <translation>On</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Off</translation>
    </message>
    <message>
        <source>请先关闭串口</source>
        <translation>Close the port first</translation>
    </message>
    <message>
        <source>自动查找</source>
        <translation>Auto-find</translation>
    </message>
    <message>
        <source>实时温度(℃)</source>
        <translation>Temperature (℃)</translation>
    </message>
    <message>
        <source>传感器探测到的温度</source>
        <translation>Temperature measured by the sensor</translation>
    </message>
    <message>
        <source>读取</source>
        <translation>Get</translation>
    </message>
    <message>
        <source>读取所有</source>
        <translation>Get all</translation>
    </message>
    <message>
        <source>偏移值设置</source>
        <translation>Offset</translation>
    </message>
    <message>
        <source>设置</source>
        <translation>Set</translation>
    </message>
    <message>
        <source>设置范围为(-12.8~12.7)</source>
        <translation>Range -12.8~12.7</translation>
    </message>
    <message>
        <source>设置所有</source>
        <translation>Set all</translation>
    </message>
    <message>
        <source>传感器类型设置</source>
        <translation>Sensor type</translation>
    </message>
    <message>
        <source>根据不同模块选择类型</source>
        <translation>Choose the type that suits the module</translation>
    </message>
    <message>
        <source>模块温度</source>
        <translation>Module temperature</translation>
    </message>
    <message>
        <source>模块内部自身的温度，也是热电偶冷端温度</source>
        <translation>The module&apos;s own internal temperature, also the thermocouple cold junction temperature</translation>
    </message>
    <message>
        <source>模拟量输出设置</source>
        <translation>Analogue output</translation>
    </message>
    <message>
        <source>通道选择</source>
        <translation>Channel</translation>
    </message>
    <message>
        <source>DAC上限设置</source>
        <translation>DAC upper</translation>
    </message>
    <message>
        <source>DAC下限设置</source>
        <translation>DAC lower</translation>
    </message>
    <message>
        <source>DAC输出值设置</source>
        <translation>DAC output</translation>
    </message>
    <message>
        <source>设置输出模式</source>
        <translation>Output mode</translation>
    </message>
    <message>
        <source>DAC满量程修正</source>
        <translation>Full scale</translation>
    </message>
    <message>
        <source>站地址设置</source>
        <translation>Station address</translation>
    </message>
    <message>
        <source>波特率</source>
        <translation>Baud rate</translation>
    </message>
    <message>
        <source>PC端不支持43000</source>
        <translation>A PC cannot run 43000</translation>
    </message>
    <message>
        <source>硬件随机编号</source>
        <translation>Hardware random number</translation>
    </message>
    <message>
        <source>地址</source>
        <translation>Addr.</translation>
    </message>
    <message>
        <source>需要配置的设备的站地址</source>
        <translation>Station address of the device to set up</translation>
    </message>
    <message>
        <source>校验</source>
        <translation>Parity</translation>
    </message>
    <message>
        <source>停止位</source>
        <translation>Stop bits</translation>
    </message>
    <message>
        <source>PC端不支持1.5，可使用2.0停止位测试</source>
        <translation>A PC cannot run 1.5; test with 2.0 stop bits</translation>
    </message>
    <message>
        <source>QT58调试软件</source>
        <translation>QT58 Setup</translation>
    </message>
    <message>
        <source>本软件不支持43000波特率
自动查找功能只能接一个设备
</source>
        <translation>This software does not support 43000 baud
Auto-find needs one device on the line
</translation>
    </message>
    <message>
        <source>请选择</source>
        <translation>Pick</translation>
    </message>
    <message>
        <source>警告</source>
        <translation>Warning</translation>
    </message>
    <message>
        <source>未发现串口!</source>
        <translation>No serial port found!</translation>
    </message>
    <message>
        <source>设备已不存在</source>
        <translation>the device is gone</translation>
    </message>
    <message>
        <source>正被其他程序使用</source>
        <translation>in use by another program</translation>
    </message>
    <message>
        <source>没有权限</source>
        <translation>no permission</translation>
    </message>
    <message>
        <source>连接被拒绝</source>
        <translation>connection refused</translation>
    </message>
    <message>
        <source>连接超时: %1 秒内无应答</source>
        <translation>connection timed out: no answer within %1 s</translation>
    </message>
    <message>
        <source>找不到主机</source>
        <translation>host not found</translation>
    </message>
    <message>
        <source>无法设置串口参数</source>
        <translation>cannot set the line parameters</translation>
    </message>
    <message>
        <source>已按 %1 波特率打开 %2</source>
        <translation>Opened %2 at %1 baud</translation>
    </message>
    <message>
        <source>保存...</source>
        <translation>Save...</translation>
    </message>
    <message>
        <source>保存</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>文本文件 (*.txt);;所有文件 (*)</source>
        <translation>Text files (*.txt);;All files (*)</translation>
    </message>
    <message>
        <source>保存失败: %1
%2</source>
        <translation>Saving failed: %1
%2</translation>
    </message>
    <message>
        <source>开始检测: COM-%1 (%2), %3</source>
        <translation>Trying: COM-%1 (%2), %3</translation>
    </message>
    <message>
        <source>波特率由服务器设定, 只检测一次</source>
        <translation>rate set by the server, tried once</translation>
    </message>
    <message>
        <source>开始检测: COM-%1, 波特率 = %2</source>
        <translation>Trying: COM-%1, baud rate = %2</translation>
    </message>
    <message>
        <source>完成检测: COM-%1, 波特率由服务器设定, %2</source>
        <translation>Tried: COM-%1, rate set by the server, %2</translation>
    </message>
    <message>
        <source>通讯正常</source>
        <translation>answered</translation>
    </message>
    <message>
        <source>通讯超时</source>
        <translation>no answer</translation>
    </message>
    <message>
        <source>完成检测: COM-%1, 波特率 = %2, %3</source>
        <translation>Tried: COM-%1, baud rate = %2, %3</translation>
    </message>
    <message>
        <source>收到: <byte value="xd"/>
    </source>
        <translation>Received: <byte value="xd"/>
    </translation>
    </message>
    <message>
        <source>检测完成!</source>
        <translation>Auto-find done!</translation>
    </message>
    <message>
        <source>串口未打开!</source>
        <translation>The port is not open!</translation>
    </message>
    <message>
        <source>发送: <byte value="xd"/>
</source>
        <translation>Sent: <byte value="xd"/>
</translation>
    </message>
    <message>
        <source>接收: <byte value="xd"/>
</source>
        <translation>Received: <byte value="xd"/>
</translation>
    </message>
    <message>
        <source>实时曲线</source>
        <translation>Live trend</translation>
    </message>
    <message>
        <source>串口已断开: %1</source>
        <translation>Port lost: %1</translation>
    </message>
    <message>
        <source>串口已恢复: %1</source>
        <translation>Port restored: %1</translation>
    </message>
    <message>
        <source>串口已断开: %1, 驱动程序未按要求结束操作</source>
        <translation>Port lost: %1, the driver did not end an operation when told to</translation>
    </message>
    <message>
        <source>发送失败: %1</source>
        <translation>Send failed: %1</translation>
    </message>
    <message>
        <source>打开失败: %1: 没有权限</source>
        <translation>Open failed: %1: no permission</translation>
    </message>
    <message>
        <source>打开失败: %1: </source>
        <translation>Open failed: %1: </translation>
    </message>
    <message>
        <source>打开串口</source>
        <translation>Open port</translation>
    </message>
    <message>
        <source>%1 现在是另一设备, 不重新打开</source>
        <translation>%1 leads to another device now; not reopened</translation>
    </message>
    <message>
        <source>另一模块在 %1 上应答 (站号 %2, 随机数 %3, 原为 %4), 串口已关闭</source>
        <translation>another module answers on %1 now (station %2, random number %3, was %4); the port is closed</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>不是 COMn=设备 的形式</source>
        <translation>not of the form COMn=device</translation>
    </message>
    <message>
        <source>端口号须为 COM1~COM%1</source>
        <translation>the port must be COM1 to COM%1</translation>
    </message>
    <message>
        <source>没有设备</source>
        <translation>no device</translation>
    </message>
    <message>
        <source>地址无效: %1</source>
        <translation>bad address: %1</translation>
    </message>
    <message>
        <source>设置文件 %1 的 [Ports] 项已忽略: %2 (%3)</source>
        <translation>Settings file %1: [Ports] entry ignored: %2 (%3)</translation>
    </message>
</context>
<context>
    <name>frmSplash</name>
    <message>
        <source>版权信息</source>
        <translation>Copyright</translation>
    </message>
    <message>
        <source>VK83 温度变送模块调试软件 Halvoren</source>
        <translation>VK83 temperature transmitter setup tool Halvoren</translation>
    </message>
</context>
<context>
    <name>frmTrend</name>
    <message>
        <source>实时曲线</source>
        <translation>Live trend</translation>
    </message>
    <message>
        <source>间隔</source>
        <translation>Interval</translation>
    </message>
    <message>
        <source>时间窗口</source>
        <translation>Window</translation>
    </message>
    <message>
        <source>全部</source>
        <translation>All</translation>
    </message>
    <message>
        <source>%1 分钟</source>
        <translation>%1 min</translation>
    </message>
    <message>
        <source>暂停</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>清除</source>
        <translation>Clear</translation>
    </message>
    <message>
        <source>保存数据...</source>
        <translation>Save data...</translation>
    </message>
    <message>
        <source>保存图片...</source>
        <translation>Save image...</translation>
    </message>
    <message>
        <source>数据自 %1</source>
        <translation>data since %1</translation>
    </message>
    <message>
        <source>保存</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>CSV 文件 (*.csv);;所有文件 (*)</source>
        <translation>CSV files (*.csv);;All files (*)</translation>
    </message>
    <message>
        <source>保存失败: %1</source>
        <translation>Saving failed: %1</translation>
    </message>
    <message>
        <source>PNG 图片 (*.png);;所有文件 (*)</source>
        <translation>PNG images (*.png);;All files (*)</translation>
    </message>
    <message>
        <source> 秒</source>
        <translation> s</translation>
    </message>
    <message>
        <source>继续</source>
        <translation>Resume</translation>
    </message>
    <message>
        <source>(最新)</source>
        <translation>(newest)</translation>
    </message>
    <message>
        <source>图中 (已冻结): 最小 %1  最大 %2  平均 %3</source>
        <translation>shown, frozen: min %1  max %2  mean %3</translation>
    </message>
    <message>
        <source>图中: 最小 %1  最大 %2  平均 %3</source>
        <translation>shown: min %1  max %2  mean %3</translation>
    </message>
    <message>
        <source>间断 %1 – %2: %3</source>
        <translation>Gap %1 – %2: %3</translation>
    </message>
    <message>
        <source>另有 %1 处间断</source>
        <translation>%1 more gaps</translation>
    </message>
    <message>
        <source>有 %1 个读数尚未保存，清除后无法找回。仍要清除吗?</source>
        <translation>%1 readings have not been saved and cannot be brought back once cleared. Clear them?</translation>
    </message>
    <message>
        <source>已保存: %1</source>
        <translation>Saved: %1</translation>
    </message>
</context>
</TS>
